"""Correction grids written by hand from the published NTv2, NADCON and GTX
layouts, for tests that put them in a temporary grid directory."""

import struct


def write_ntv2(path, south, north, west, east, inc, dlat, dlon, dlat_per_row=0.0, dlon_per_col=0.0):
    """A one-sub-grid NTv2 file (little-endian) over the box in degrees, with
    a shift of dlat north and dlon east in arc-seconds at its south-west
    corner, growing by the given amounts a row and a column."""

    def rec(key, value):
        key = key.ljust(8).encode()
        if isinstance(value, int):
            return key + struct.pack("<ii", value, 0)
        if isinstance(value, float):
            return key + struct.pack("<d", value)
        return key + value.ljust(8).encode()

    rows = round((north - south) / inc) + 1
    cols = round((east - west) / inc) + 1
    out = b"".join([
        rec("NUM_OREC", 11), rec("NUM_SREC", 11), rec("NUM_FILE", 1), rec("GS_TYPE", "SECONDS"),
        rec("VERSION", "NTv2.0"), rec("SYSTEM_F", "NAD27"), rec("SYSTEM_T", "NAD83"),
        rec("MAJOR_F", 6378206.4), rec("MINOR_F", 6356583.8), rec("MAJOR_T", 6378137.0), rec("MINOR_T", 6356752.314),
        rec("SUB_NAME", "TEST"), rec("PARENT", "NONE"), rec("CREATED", "20260101"), rec("UPDATED", "20260101"),
        rec("S_LAT", south * 3600.0), rec("N_LAT", north * 3600.0),
        rec("E_LONG", -east * 3600.0), rec("W_LONG", -west * 3600.0),  # positive west
        rec("LAT_INC", inc * 3600.0), rec("LONG_INC", inc * 3600.0), rec("GS_COUNT", rows * cols),
    ])
    for r in range(rows):
        for c in range(cols):
            out += struct.pack("<4f", dlat + dlat_per_row * r, -(dlon + dlon_per_col * c), 0.0, 0.0)
    out += b"END     " + b"\0" * 8
    path.write_bytes(out)


def write_nadcon(las_path, los_path, south, west, inc, rows, cols, shift):
    """A NADCON pair over rows x cols nodes from (south, west) at inc degrees:
    shift(lat, lon) gives (dlat north, dlon east) in arc-seconds at a node.
    Little-endian records of 4 * (cols + 1) bytes: the header (a 56-byte
    text, NADGRD, int32 columns, rows and planes, float32 west longitude,
    longitude spacing, south latitude, latitude spacing and an angle), then a
    row per record from the south, a float32 0 before its values, west first;
    latitude shifts in the .las file, longitude shifts positive west in the
    .los file. The header fits its record only from 23 columns on."""
    record = 4 * (cols + 1)
    header = b"written from the published layout".ljust(56) + b"NADGRD  "
    header += struct.pack("<3i5f", cols, rows, 1, west, inc, south, inc, 0.0)
    assert len(header) <= record
    for path, part in ((las_path, 0), (los_path, 1)):
        out = header.ljust(record, b"\0")
        for r in range(rows):
            values = [shift(south + inc * r, west + inc * c)[part] for c in range(cols)]
            if part == 1:
                values = [-v for v in values]
            out += struct.pack(f"<{cols + 1}f", 0.0, *values)
        path.write_bytes(out)


def write_gtx(path, south, west, inc, rows, cols, value, per_row=0.0, per_col=0.0):
    """A GTX geoid of rows x cols nodes from its south-west corner, value
    metres there, growing by the given amounts a row and a column."""
    body = b"".join(struct.pack(">f", value + per_row * r + per_col * c) for r in range(rows) for c in range(cols))
    path.write_bytes(struct.pack(">4d2i", south, west, inc, inc, rows, cols) + body)


def search_only(monkeypatch, directory):
    """Makes `directory` the one directory the library looks for grids in."""
    for name in ("PROJ_LIB", "XDG_DATA_HOME", "HOME"):
        monkeypatch.delenv(name, raising=False)
    monkeypatch.setenv("PROJ_DATA", str(directory))
