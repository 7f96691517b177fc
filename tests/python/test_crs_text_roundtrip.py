"""What a CRS's texts say is what it does: a CRS written by every writer
(to_proj4(), to_wkt() in WKT1_GDAL, WKT2_2015 and WKT2_2019) and read back
transforms as the CRS did, to 1 mm, and equals it; or the writer refuses,
naming what its text cannot say. A CRS read from WKT transforms as the PROJ
string of the same drawn CRS does.

The CRSs are drawn at random and put in words here, from the published forms
of PROJ strings, WKT1 and WKT2, not by the library's writers: geographic
CRSs of two and three dimensions (heights in every unit), geocentric and
projected CRSs in several units, compound CRSs with heights or depths in
every unit, above a geoid or not, shifts to WGS 84 (Helmert and grid, in
WKT1 by a PROJ string or in the datum), prime meridians, grads. The grids
are made here, in a temporary grid directory.

A PROJ string cannot say everything: it names no vertical datum and no
registry datum, and it takes latitude and longitude in degrees, latitude
first. What it is compared with is the same CRS drawn as a PROJ string can
say it.

The datums drawn are of no registry datum's name, a registry datum by its
name (as written, or as WKT1 writers spell it) with or without a shift of
its own, or in a PROJ string a datum of the datum table; every road is taken
to and from EPSG:4979 and a registry CRS of another datum (EPSG:4314, DHDN,
which is the same datum for a CRS drawn on it)."""

import dataclasses
import random

import pytest

import tervane
import wkt_grammar
from grid_files import search_only, write_gtx, write_ntv2

T = tervane.Transformer

DEGREE = 0.0174532925199433
GRAD = 0.015707963267948967


@pytest.fixture(scope="module")
def grid_dir(tmp_path_factory):
    d = tmp_path_factory.mktemp("grids")
    # A geoid 10 m above the ellipsoid over 0-20 E, 40-60 N, and a shift of
    # a few arc-seconds over 5-15 E, 45-55 N, both on a slope.
    write_gtx(d / "ten.gtx", 40.0, 0.0, 1.0, 21, 21, 10.0, per_row=0.1, per_col=0.05)
    write_ntv2(d / "shift.gsb", 45.0, 55.0, 5.0, 15.0, 1.0, 3.6, 7.2, dlat_per_row=0.01, dlon_per_col=0.02)
    return d


@pytest.fixture(autouse=True)
def grids_in_proj_data(grid_dir, monkeypatch):
    search_only(monkeypatch, grid_dir)


# ---- The examples the check grew from ----------------------------------------------

INTL = 'DATUM["International 1924",ELLIPSOID["International 1924",6378388,297,LENGTHUNIT["metre",1]]]'
LAT_LON = (f'AXIS["geodetic latitude (Lat)",north,ANGLEUNIT["degree",{DEGREE}]],'
           f'AXIS["geodetic longitude (Lon)",east,ANGLEUNIT["degree",{DEGREE}]]')


def geographic_3d(height_unit):
    return f'GEOGCRS["g",{INTL},CS[ellipsoidal,3],{LAT_LON},AXIS["ellipsoidal height (h)",up,{height_unit}]]'


@pytest.mark.parametrize("unit, metres", [('LENGTHUNIT["foot",0.3048]', 304.8),
                                          ('LENGTHUNIT["US survey foot",0.304800609601219]', 304.8006096012192),
                                          ('LENGTHUNIT["metre",1]', 1000)])
def test_a_height_keeps_its_unit_through_every_writer(unit, metres):
    crs = tervane.CRS(geographic_3d(unit))
    assert T.from_crs(crs, "EPSG:4979", always_xy=True).transform(10, 50, 1000)[2] == pytest.approx(metres)
    # Before, the PROJ string said no unit and read back in metres (1000 m).
    texts = [crs.to_proj4(), crs.to_wkt("WKT2_2015"), crs.to_wkt("WKT2_2019")]
    assert (" +vunits=m " in texts[0]) == (metres == 1000)
    if metres == 1000:
        texts.append(crs.to_wkt("WKT1_GDAL"))
    else:
        # WKT1 has no unit for it: refused rather than written as metres.
        with pytest.raises(tervane.CRSError, match="WKT1 cannot state the unit"):
            crs.to_wkt("WKT1_GDAL")
    for text in texts:
        back = tervane.CRS(text)
        assert back == crs, text
        assert T.from_crs(back, "EPSG:4979", always_xy=True).transform(10, 50, 1000)[2] == pytest.approx(metres)


def test_a_height_of_a_named_vertical_datum_is_no_ellipsoidal_height():
    feet = tervane.CRS(geographic_3d('LENGTHUNIT["foot",0.3048]'))
    assert feet == tervane.CRS("+proj=longlat +ellps=intl +vunits=ft +type=crs")
    assert feet != tervane.CRS("+proj=longlat +ellps=intl +vunits=m +type=crs")
    assert feet != tervane.CRS("+proj=longlat +ellps=intl +vunits=ft +axis=end +type=crs")
    named = (f'COMPOUNDCRS["c",GEOGCRS["g",{INTL},CS[ellipsoidal,2],{LAT_LON}],'
             'VERTCRS["v",VDATUM["Mean sea level"],CS[vertical,1],AXIS["H",up,LENGTHUNIT["foot",0.3048]]]]')
    assert tervane.CRS(named).is_compound and tervane.CRS(named) != feet
    assert tervane.CRS(named.replace("Mean sea level", "unknown")) == feet
    # Two and three dimensions stay apart.
    assert tervane.CRS(geographic_3d('LENGTHUNIT["metre",1]')) != tervane.CRS("+proj=longlat +ellps=intl +type=crs")


HORIZONTAL = ('GEOGCRS["WGS 84",DATUM["World Geodetic System 1984",ELLIPSOID["WGS 84",6378137,298.257223563,'
              f'LENGTHUNIT["metre",1]]],CS[ellipsoidal,2],AXIS["lat",north,ANGLEUNIT["degree",{DEGREE}]],'
              f'AXIS["lon",east,ANGLEUNIT["degree",{DEGREE}]]]')


def above_geoid(models, datum="some height"):
    return (f'COMPOUNDCRS["c",{HORIZONTAL},VERTCRS["h",VDATUM["{datum}"],CS[vertical,1],'
            f'AXIS["gravity-related height (H)",up,LENGTHUNIT["metre",1]]{models}]]')


def test_a_geoid_model_is_applied_and_written_back():
    by_grids = T.from_crs("+proj=longlat +datum=WGS84 +geoidgrids=ten.gtx +type=crs", "EPSG:4979", always_xy=True)
    want = by_grids.transform(10, 50, 100)
    assert want[2] == pytest.approx(111.5)
    crs = tervane.CRS(above_geoid(',GEOIDMODEL["ten.gtx"]'))
    # Before, the heights were taken as ellipsoidal heights (100) and the
    # model was not written.
    assert T.from_crs(crs, "EPSG:4979", always_xy=True).transform(10, 50, 100) == pytest.approx(want, abs=1e-9)
    # (A PROJ string names no vertical datum.)
    unnamed = tervane.CRS(above_geoid(',GEOIDMODEL["ten.gtx"]', "unknown"))
    for text in [crs.to_proj4(), crs.to_wkt("WKT1_GDAL"), crs.to_wkt("WKT2_2015"), crs.to_wkt()]:
        assert "ten.gtx" in text
        back = tervane.CRS(text)
        assert back == (unnamed if text.startswith("+") else crs)
        assert T.from_crs(back, "EPSG:4979", always_xy=True).transform(10, 50, 100) == pytest.approx(want, abs=1e-9)


def test_a_geoid_model_by_its_registry_identifier_is_the_registrys_grid():
    crs = tervane.CRS(above_geoid(',GEOIDMODEL["NZGEOID2016",ID["EPSG",9326]]'))
    assert "+geoidgrids=nzgeoid2016.gtx " in crs.to_proj4()
    # The grid is looked for as geoidgrids are: here it is missing.
    with pytest.raises(tervane.ProjError, match="nzgeoid2016.gtx"):
        T.from_crs(crs, "EPSG:4979", always_xy=True).transform(174, -41, 100)


@pytest.mark.parametrize("models, why", [
    (',GEOIDMODEL["x",ID["EPSG",11156]]', r'GEOIDMODEL "x" \(EPSG:11156\) is no geoid model'),  # height to height
    (',GEOIDMODEL["x",ID["EPSG",1]]', r'GEOIDMODEL "x" \(EPSG:1\) is no geoid model'),
    (',GEOIDMODEL["x",ID["ACME",9326]]', r'GEOIDMODEL "x" \(ACME:9326\) is no geoid model'),
    (',GEOIDMODEL["a.gtx"],GEOIDMODEL["b.gtx"]', "more than one GEOIDMODEL"),
    (',GEOIDMODEL[" "]', "names no geoid"),
])
def test_a_geoid_model_that_cannot_be_applied_is_refused(models, why):
    with pytest.raises(tervane.CRSError, match=why):
        tervane.CRS(above_geoid(models))


WGS84_3D = ('GEOGCRS["WGS 84",DATUM["World Geodetic System 1984",ELLIPSOID["WGS 84",6378137,298.257223563]],'
            f'CS[ellipsoidal,3],AXIS["lat",north,ANGLEUNIT["degree",{DEGREE}]],'
            f'AXIS["lon",east,ANGLEUNIT["degree",{DEGREE}]],AXIS["h",up,LENGTHUNIT["metre",1]]]')


def bound_vertical(shift=""):
    return ('BOUNDCRS[SOURCECRS[VERTCRS["h",VDATUM["some height"],CS[vertical,1],'
            'AXIS["gravity-related height (H)",up,LENGTHUNIT["metre",1]]]],'
            f'TARGETCRS[{WGS84_3D}],ABRIDGEDTRANSFORMATION["h to WGS 84 ellipsoidal height",'
            'METHOD["GravityRelatedHeight to Geographic3D"],'
            f'PARAMETERFILE["Geoid (height correction) model file","ten.gtx"]{shift}]]')


def test_a_compound_crs_with_its_vertical_crs_bound_to_a_geoid_reads_as_that_geoid():
    # As other software writes a compound CRS whose heights have a geoid;
    # it was refused ("a geoid for a CRS without heights").
    crs = tervane.CRS(f'COMPOUNDCRS["c",{HORIZONTAL},{bound_vertical()}]')
    own = tervane.CRS(above_geoid(',GEOIDMODEL["ten.gtx"]'))
    assert crs == own
    assert T.from_crs(crs, "EPSG:4979", always_xy=True).transform(10, 50, 100)[2] == pytest.approx(111.5)
    assert tervane.CRS(crs.to_wkt()) == crs
    # Alone it still has no horizontal position to read the geoid at, and a
    # Helmert shift of heights means nothing.
    with pytest.raises(tervane.CRSError, match="applies only in a compound CRS"):
        tervane.CRS(bound_vertical())
    with pytest.raises(tervane.CRSError, match='Helmert shift for the vertical CRS "h"'):
        tervane.CRS('COMPOUNDCRS["c",' + HORIZONTAL + "," + bound_vertical(',PARAMETER["X-axis translation",1]') + "]")


def test_a_vertical_crs_alone_has_no_place_for_a_geoid():
    # Its heights went to EPSG:4979 as ellipsoidal heights.
    for text in ['VERTCRS["h",VDATUM["d"],CS[vertical,1],AXIS["H",up,LENGTHUNIT["metre",1]],GEOIDMODEL["ten.gtx"]]',
                 'VERT_CS["h",VERT_DATUM["d",2005,EXTENSION["PROJ4_GRIDS","ten.gtx"]],UNIT["metre",1]]']:
        with pytest.raises(tervane.CRSError, match='geoid "ten.gtx", which applies only in a compound CRS'):
            tervane.CRS(text)


NAD83_GEOGCS = ('GEOGCS["NAD83",DATUM["North_American_Datum_1983",SPHEROID["GRS_1980",6378137,298.257222101]],'
                'PRIMEM["Greenwich",0],UNIT["Degree",0.0174532925199433]]')


def projcs(projection, params):
    return f'PROJCS["p",{NAD83_GEOGCS},PROJECTION["{projection}"],{params},UNIT["Meter",1]]'


LCC_2SP = ('PARAMETER["False_Easting",2000000],PARAMETER["False_Northing",500000],PARAMETER["Central_Meridian",-100],'
           'PARAMETER["Standard_Parallel_1",40],PARAMETER["Standard_Parallel_2",45],PARAMETER["Scale_Factor",1],'
           'PARAMETER["Latitude_Of_Origin",39]')
LCC_1SP = ('PARAMETER["False_Easting",2000000],PARAMETER["False_Northing",500000],PARAMETER["Central_Meridian",-100],'
           'PARAMETER["Standard_Parallel_1",40],PARAMETER["Scale_Factor",0.999],PARAMETER["Latitude_Of_Origin",40]')
GK = ('PARAMETER["False_Easting",3500000],PARAMETER["False_Northing",0],PARAMETER["Central_Meridian",9],'
      'PARAMETER["Scale_Factor",1],PARAMETER["Latitude_Of_Origin",0]')


@pytest.mark.parametrize("projection, params, method, proj", [
    ("Lambert_Conformal_Conic", LCC_2SP, "Lambert Conic Conformal (2SP)",
     "+proj=lcc +lat_0=39 +lon_0=-100 +lat_1=40 +lat_2=45 +x_0=2000000 +y_0=500000"),
    ("Lambert_Conformal_Conic", LCC_1SP, "Lambert Conic Conformal (1SP)",
     "+proj=lcc +lat_1=40 +lat_0=40 +lon_0=-100 +k_0=0.999 +x_0=2000000 +y_0=500000"),
    ("Gauss_Kruger", GK, "Transverse Mercator", "+proj=tmerc +lat_0=0 +lon_0=9 +k=1 +x_0=3500000 +y_0=0"),
])
def test_other_software_s_projection_names_are_their_methods(projection, params, method, proj):
    # Before, they made "+proj=lambert_conformal_conic" (or gauss_kruger),
    # on which every transformer failed.
    crs = tervane.CRS(projcs(projection, params))
    assert crs == tervane.CRS(proj + " +datum=NAD83 +type=crs")
    assert f'METHOD["{method}"' in crs.to_wkt()
    lon, lat = (-95, 42) if projection != "Gauss_Kruger" else (10, 50)
    got = T.from_crs("EPSG:4269", crs, always_xy=True).transform(lon, lat)
    assert got == pytest.approx(T.from_pipeline(proj + " +ellps=GRS80").transform(lon, lat), abs=1e-6)


@pytest.mark.parametrize("text", [projcs("Foo_Bar", 'PARAMETER["False_Easting",1]'),
                                  projcs("Lambert_Conformal", LCC_2SP),
                                  f'PROJCRS["p",BASEGEOGCRS["b",{HORIZONTAL[8:-1].split(",CS[")[0]}],'
                                  'CONVERSION["c",METHOD["Foo bar"],PARAMETER["False easting",1]]]'])
def test_a_projection_name_no_step_has_is_refused_naming_it(text):
    name = "Foo_Bar" if "Foo_Bar" in text else "Lambert_Conformal" if "Lambert_Conformal" in text else "Foo bar"
    with pytest.raises(tervane.CRSError, match=f'the method "{name}" of the conversion names no projection'):
        tervane.CRS(text)


@pytest.mark.parametrize("text, axis_factor, height_factor, written", [
    # (the factor of the horizontal axes, of the vertical axis, and what the
    # CRS's own string says)
    ("+proj=geocent +datum=WGS84 +to_meter=1000m", 1000, None, "+units=km"),
    ("+proj=tmerc +ellps=WGS84 +to_meter=1000m", 1000, None, "+to_meter=1000m"),
    ("+proj=longlat +datum=WGS84 +vto_meter=0.3048x", None, 0.3048, "+vunits=ft"),
    ("+proj=utm +zone=32 +ellps=WGS84 +vto_meter=1/3.28084ft", None, 1 / 3.28084, "+vto_meter="),
])
def test_a_unit_factor_with_letters_means_what_the_step_reads(text, axis_factor, height_factor, written):
    # Before, the letters made the CRS take metres where the step read the
    # number: its coordinates, heights and texts disagreed with the step's.
    crs = tervane.CRS(text + " +type=crs")
    step = T.from_pipeline(text).transform(10, 50, 100)
    assert T.from_crs("EPSG:4979", crs, always_xy=True).transform(10, 50, 100) == pytest.approx(step, abs=1e-6)
    if axis_factor:
        assert crs.axis_info[0].unit_conversion_factor == axis_factor
        assert f',{axis_factor}]' in crs.to_wkt()
    else:
        assert crs.is_compound and f'{height_factor}]' in crs.to_wkt()
    assert written in crs.to_proj4()
    if "+to_meter" in text:
        assert " +units=m " not in crs.to_proj4()


@pytest.mark.parametrize("proj, other", [
    ("+proj=leac +south +lat_1=-30 +lat_2=-60 +ellps=GRS80", "+proj=leac +south +lat_1=-31 +lat_2=-60 +ellps=GRS80"),
    ("+proj=merc +lat_2=10 +zone=3 +ellps=intl", "+proj=merc +lat_ts=10 +zone=3 +ellps=intl"),
    ("+proj=utm +zone=32 +z_0=-10 +foo=1 +datum=WGS84", "+proj=utm +zone=32 +z_0=-11 +foo=1 +datum=WGS84"),
])
def test_a_crs_equals_its_texts_without_the_keys_its_projection_does_not_read(proj, other):
    # The writers leave those keys out; before, equality still compared
    # them, and the CRS no longer equalled its own WKT.
    crs = tervane.CRS(proj + " +type=crs")
    for text in [crs.to_wkt(), crs.to_wkt("WKT2_2015"), crs.to_wkt("WKT1_GDAL"), crs.to_proj4()]:
        assert tervane.CRS(text) == crs, text
    # What the projection reads still counts.
    assert crs != tervane.CRS(other + " +type=crs")


# ---- The drawn CRSs --------------------------------------------------------------

# (PROJ id, WKT name, semi-major axis, inverse flattening; 0 for a sphere)
ELLIPSOIDS = [("WGS84", "WGS 84", 6378137, 298.257223563), ("intl", "International 1924", 6378388, 297),
              ("GRS80", "GRS 1980", 6378137, 298.257222101), ("bessel", "Bessel 1841", 6377397.155, 299.1528128),
              (None, "sphere", 6371000, 0)]
# (PROJ unit, WKT name, metres per unit)
LENGTHS = [("m", "metre", 1.0), ("ft", "foot", 0.3048), ("us-ft", "US survey foot", 1200 / 3937),
           ("km", "kilometre", 1000.0), (None, "half metre", 0.5)]
# (PROJ value, WKT name, degrees east of Greenwich)
MERIDIANS = [("paris", "Paris", 2.33722917), ("2.5", "half past two", 2.5)]
# Helmert shifts to WGS 84, and a grid ("shift.gsb").
SHIFTS = [(-87, -98, -121), (598.1, 73.7, 418.2, 0.202, 0.045, -2.455, 6.7), (0, 0, 0), "shift.gsb"]
# Registry datums by ellipsoid: (name, WKT1 spelling).
REGISTRY_DATUMS = {"WGS84": ("World Geodetic System 1984", "WGS_1984"),
                   "intl": ("European Datum 1950", "European_Datum_1950"),
                   "GRS80": ("European Terrestrial Reference System 1989", "European_Terrestrial_Reference_System_1989"),
                   "bessel": ("Deutsches Hauptdreiecksnetz", "Deutsches_Hauptdreiecksnetz")}
# Datums of the datum table by ellipsoid, for PROJ strings.
TABLE_DATUMS = {"WGS84": ["WGS84"], "GRS80": ["NAD83", "GGRS87"], "bessel": ["potsdam", "hermannskogel"],
                "intl": ["nzgd49"]}


@dataclasses.dataclass
class Vertical:
    unit: tuple
    down: bool
    geoid: bool
    datum: str = "unknown"


@dataclasses.dataclass
class Drawn:
    """One CRS as drawn; `form` is the text it is put in first."""
    kind: str  # geographic, geocentric, projected
    ellipsoid: tuple
    shift: tuple = None
    meridian: tuple = None
    angle: float = DEGREE  # radians per unit of latitude and longitude
    lon_first: bool = False
    height: tuple = None  # the unit of a geographic CRS's ellipsoidal height
    unit: tuple = LENGTHS[0]  # of geocentric and projected coordinates
    method: str = None  # tmerc, utm, lcc, merc
    vertical: Vertical = None
    form: str = "proj"  # proj, wkt1, wkt2
    letters: str = ""  # behind a PROJ string's unit factors, which the step ignores
    datum: str = None  # a registry datum's name (WKT), or a datum of the datum table (PROJ)
    grids_in_datum: bool = False  # WKT1 names the grid in its DATUM, not in a PROJ string

    def as_proj_string_says(self):
        """The same CRS as a PROJ string can say it."""
        out = dataclasses.replace(self, angle=DEGREE, lon_first=False)
        if self.form != "proj" and self.datum not in REGISTRY_DATUMS["WGS84"]:
            out.datum = None  # of the registry's datums it names WGS 84 alone
        if self.vertical:
            out.vertical = dataclasses.replace(self.vertical, datum="unknown")
        return out


def draw(rng):
    form = rng.choice(["proj", "wkt1", "wkt2", "wkt2"])
    d = Drawn(kind=rng.choice(["geographic", "geographic", "geocentric", "projected", "projected"]),
              ellipsoid=rng.choice(ELLIPSOIDS), form=form)
    d.letters = rng.choice(["", "", "m"])
    if rng.random() < 0.4:
        d.shift = rng.choice(SHIFTS)
        if isinstance(d.shift, str) and form == "wkt1":
            d.grids_in_datum = rng.random() < 0.5
    if rng.random() < 0.3:
        d.meridian = rng.choice(MERIDIANS)
    if d.kind == "geographic":
        if form != "proj":
            d.angle = rng.choice([DEGREE, DEGREE, GRAD])
            d.lon_first = rng.random() < 0.3
        # WKT1 states a geographic CRS's height in metres only; a PROJ string
        # makes none (its height is a compound CRS's).
        if form == "wkt2" and rng.random() < 0.5:
            d.height = rng.choice(LENGTHS)
        elif form == "wkt1" and rng.random() < 0.3:
            d.height = LENGTHS[0]
    elif d.kind == "geocentric":
        d.unit = rng.choice(LENGTHS)
    else:
        d.unit = rng.choice(LENGTHS)
        d.method = rng.choice(["tmerc", "utm", "lcc", "merc"])
    if d.kind != "geocentric" and d.height is None and rng.random() < 0.5:
        d.vertical = Vertical(rng.choice(LENGTHS), rng.random() < 0.3, rng.random() < 0.3,
                              "unknown" if form == "proj" else rng.choice(["unknown", "Mean sea level"]))
    ident = d.ellipsoid[0]
    if rng.random() < 0.4 and not d.meridian and not isinstance(d.shift, str):
        if form == "proj" and ident in TABLE_DATUMS:
            d.datum = rng.choice(TABLE_DATUMS[ident])
            if d.datum == "potsdam" and d.shift is None:
                d.datum = None  # a datum of grids, which are not here
        elif form != "proj" and ident in REGISTRY_DATUMS:
            d.datum = REGISTRY_DATUMS[ident][1 if form == "wkt1" and rng.random() < 0.5 else 0]
    return d


# ---- The drawn CRS in words ------------------------------------------------------


def proj_string(d):
    ident, _, a, rf = d.ellipsoid
    if d.kind == "geographic":
        parts = ["+proj=longlat"]
    elif d.kind == "geocentric":
        parts = ["+proj=geocent"]
    else:
        # (The UTM step takes no sphere: there a zone is its Transverse Mercator.)
        method = "tmerc" if d.method == "utm" and not ident else d.method
        parts = [{"tmerc": "+proj=tmerc +lat_0=0 +lon_0=9 +k=0.9996 +x_0=500000 +y_0=0",
                  "utm": "+proj=utm +zone=32",
                  "lcc": "+proj=lcc +lat_1=45 +lat_2=55 +lat_0=50 +lon_0=9 +x_0=700000 +y_0=200000",
                  "merc": "+proj=merc +lon_0=9 +k=0.9996 +x_0=0 +y_0=-5000000"}[method]]
    if d.datum and d.form == "proj":
        parts.append(f"+datum={d.datum}")
    else:
        parts.append(f"+ellps={ident}" if ident else f"+R={a}")
    if isinstance(d.shift, str):
        parts.append(f"+nadgrids={d.shift}")
    elif d.shift:
        parts.append("+towgs84=" + ",".join(str(v) for v in d.shift))
    if d.meridian:
        parts.append(f"+pm={d.meridian[0]}")
    if d.kind != "geographic":
        ident_u, _, f = d.unit
        parts.append(f"+units={ident_u}" if ident_u else f"+to_meter={f}{d.letters}")
    # A geographic CRS's ellipsoidal height is a height of no named datum.
    height = d.vertical.unit if d.vertical else d.height
    if height:
        ident_v, _, f = height
        parts.append(f"+vunits={ident_v}" if ident_v else f"+vto_meter={f}{d.letters}")
    if d.vertical:
        if d.vertical.geoid:
            parts.append("+geoidgrids=ten.gtx")
        if d.vertical.down:
            parts.append("+axis=end")
    return " ".join(parts) + " +type=crs"


def wkt_number(v):
    return repr(float(v)).removesuffix(".0") if float(v) == int(v) else repr(float(v))


WGS84_GEOGCRS = ('GEOGCRS["WGS 84",DATUM["World Geodetic System 1984",ELLIPSOID["WGS 84",6378137,298.257223563,'
                 'LENGTHUNIT["metre",1]]],PRIMEM["Greenwich",0,ANGLEUNIT["degree",0.0174532925199433]],'
                 'CS[ellipsoidal,2],AXIS["latitude",north,ORDER[1],ANGLEUNIT["degree",0.0174532925199433]],'
                 'AXIS["longitude",east,ORDER[2],ANGLEUNIT["degree",0.0174532925199433]]]')


def wkt2_bound(source, shift):
    if isinstance(shift, str):
        return (f'BOUNDCRS[SOURCECRS[{source}],TARGETCRS[{WGS84_GEOGCRS}],ABRIDGEDTRANSFORMATION["to WGS 84",'
                f'METHOD["NTv2"],PARAMETERFILE["Latitude and longitude difference file","{shift}"]]]')
    names = ["X-axis translation", "Y-axis translation", "Z-axis translation", "X-axis rotation",
             "Y-axis rotation", "Z-axis rotation", "Scale difference"]
    units = ['LENGTHUNIT["metre",1]'] * 3 + ['ANGLEUNIT["arc-second",4.84813681109536E-06]'] * 3 + [
        'SCALEUNIT["parts per million",1E-06]']
    method = "Position Vector transformation (geog2D domain)" if len(shift) == 7 else \
        "Geocentric translations (geog2D domain)"
    params = ",".join(f'PARAMETER["{n}",{wkt_number(v)},{u}]' for n, v, u in zip(names, shift, units))
    return (f'BOUNDCRS[SOURCECRS[{source}],TARGETCRS[{WGS84_GEOGCRS}],'
            f'ABRIDGEDTRANSFORMATION["to WGS 84",METHOD["{method}"],{params}]]')


def meridian(d):
    """The name of the drawn CRS's prime meridian and its degrees east."""
    return (d.meridian[1], d.meridian[2]) if d.meridian else ("Greenwich", 0)


def datum_name(d):
    if d.datum:
        return d.datum
    return "Test datum" if d.ellipsoid[0] != "WGS84" or d.shift else "Another datum"


def wkt2(d):
    _, ename, a, rf = d.ellipsoid
    au = f'ANGLEUNIT["{"degree" if d.angle == DEGREE else "grad"}",{d.angle}]'
    datum = f'DATUM["{datum_name(d)}",ELLIPSOID["{ename}",{a},{rf},LENGTHUNIT["metre",1]]]'
    pm_name, pm_deg = meridian(d)
    if d.kind == "geographic":
        primem = f'PRIMEM["{pm_name}",{wkt_number(pm_deg * DEGREE / d.angle)},{au}]'
        lat, lon = f'AXIS["latitude",north,{au}]', f'AXIS["longitude",east,{au}]'
        axes = [lon, lat] if d.lon_first else [lat, lon]
        if d.height:
            axes.append(f'AXIS["ellipsoidal height (h)",up,LENGTHUNIT["{d.height[1]}",{d.height[2]}]]')
        horizontal = f'GEOGCRS["g",{datum},{primem},CS[ellipsoidal,{len(axes)}],{",".join(axes)}]'
    else:
        primem = f'PRIMEM["{pm_name}",{wkt_number(pm_deg)},ANGLEUNIT["degree",{DEGREE}]]'
        lu = f'LENGTHUNIT["{d.unit[1]}",{d.unit[2]}]'
        if d.kind == "geocentric":
            axes = ",".join(f'AXIS["({c})",geocentric{c},{lu}]' for c in "XYZ")
            horizontal = f'GEODCRS["c",{datum},{primem},CS[Cartesian,3],{axes}]'
        else:
            horizontal = (f'PROJCRS["p",BASEGEOGCRS["b",{datum},{primem}],{conversion_wkt2(d)},CS[Cartesian,2],'
                          f'AXIS["(E)",east,{lu}],AXIS["(N)",north,{lu}]]')
    if d.vertical:
        v = d.vertical
        word = "down" if v.down else "up"
        geoid = ',GEOIDMODEL["ten.gtx"]' if v.geoid else ""
        vertical = (f'VERTCRS["v",VDATUM["{v.datum}"],CS[vertical,1],AXIS["height",{word},'
                    f'LENGTHUNIT["{v.unit[1]}",{v.unit[2]}]]{geoid}]')
        if d.shift and (isinstance(d.shift, str) or len(d.shift) == 3):
            # A shift of the horizontal CRS inside the compound CRS.
            return f'COMPOUNDCRS["c",{wkt2_bound(horizontal, d.shift)},{vertical}]'
        compound = f'COMPOUNDCRS["c",{horizontal},{vertical}]'
        return wkt2_bound(compound, d.shift) if d.shift else compound
    return wkt2_bound(horizontal, d.shift) if d.shift else horizontal


def conversion_values(d):
    """The drawn projection's EPSG method and its parameters: (name, value,
    kind), lengths in metres."""
    if d.method in ("tmerc", "utm"):
        # Zone 32, whose central meridian is 9 degrees east of the prime one.
        return "Transverse Mercator", "Transverse_Mercator", [
            ("Latitude of natural origin", "latitude_of_origin", 0, "a"),
            ("Longitude of natural origin", "central_meridian", 9, "a"),
            ("Scale factor at natural origin", "scale_factor", 0.9996, "s"),
            ("False easting", "false_easting", 500000, "l"), ("False northing", "false_northing", 0, "l")]
    if d.method == "lcc":
        return "Lambert Conic Conformal (2SP)", "Lambert_Conformal_Conic_2SP", [
            ("Latitude of false origin", "latitude_of_origin", 50, "a"),
            ("Longitude of false origin", "central_meridian", 9, "a"),
            ("Latitude of 1st standard parallel", "standard_parallel_1", 45, "a"),
            ("Latitude of 2nd standard parallel", "standard_parallel_2", 55, "a"),
            ("Easting at false origin", "false_easting", 700000, "l"),
            ("Northing at false origin", "false_northing", 200000, "l")]
    return "Mercator (variant A)", "Mercator_1SP", [
        ("Latitude of natural origin", "latitude_of_origin", 0, "a"),
        ("Longitude of natural origin", "central_meridian", 9, "a"),
        ("Scale factor at natural origin", "scale_factor", 0.9996, "s"),
        ("False easting", "false_easting", 0, "l"), ("False northing", "false_northing", -5000000, "l")]


def conversion_wkt2(d):
    name, _, params = conversion_values(d)
    unit = {"a": f'ANGLEUNIT["degree",{DEGREE}]', "s": 'SCALEUNIT["unity",1]', "l": 'LENGTHUNIT["metre",1]'}
    body = ",".join(f'PARAMETER["{n}",{wkt_number(v)},{unit[k]}]' for n, _, v, k in params)
    return f'CONVERSION["c",METHOD["{name}"],{body}]'


def wkt1(d):
    _, ename, a, rf = d.ellipsoid
    helmert = d.shift and not isinstance(d.shift, str)
    towgs84 = f',TOWGS84[{",".join(wkt_number(v) for v in (list(d.shift) + [0] * 4)[:7])}]' if helmert else ""
    # WKT1 names grids in the PROJ string of the CRS it states, or in its
    # DATUM.
    extension = grids = ""
    if isinstance(d.shift, str) and d.grids_in_datum:
        grids = f',EXTENSION["PROJ4_GRIDS","{d.shift}"]'
    elif isinstance(d.shift, str):
        extension = f',EXTENSION["PROJ4","{proj_string(dataclasses.replace(d, vertical=None, height=None))}"]'
    datum = f'DATUM["{datum_name(d)}",SPHEROID["{ename}",{a},{rf}]{towgs84}{grids}]'
    pm_name, pm_deg = meridian(d)
    if d.kind == "geographic":
        unit = f'UNIT["{"degree" if d.angle == DEGREE else "grad"}",{d.angle}]'
        axes = ['AXIS["Lon",EAST]', 'AXIS["Lat",NORTH]'] if d.lon_first else ['AXIS["Lat",NORTH]', 'AXIS["Lon",EAST]']
        if d.height:
            axes.append('AXIS["h",UP]')
        written = axes if (d.lon_first or d.height) else []
        horizontal = (f'GEOGCS["g",{datum},PRIMEM["{pm_name}",{wkt_number(pm_deg * DEGREE / d.angle)}],{unit}'
                      + "".join("," + a for a in written) + extension + "]")
    else:
        u = f'UNIT["{d.unit[1]}",{d.unit[2]}]'
        primem = f'PRIMEM["{pm_name}",{wkt_number(pm_deg)}]'
        if d.kind == "geocentric":
            horizontal = f'GEOCCS["c",{datum},{primem},{u}{extension}]'
        else:
            _, projection, params = conversion_values(d)
            body = ",".join(f'PARAMETER["{n1}",{wkt_number(v / d.unit[2] if k == "l" else v)}]'
                            for _, n1, v, k in params)
            horizontal = (f'PROJCS["p",GEOGCS["b",{datum},{primem},UNIT["degree",{DEGREE}]],'
                          f'PROJECTION["{projection}"],{body},{u}{extension}]')
    if d.vertical:
        v = d.vertical
        grids = ',EXTENSION["PROJ4_GRIDS","ten.gtx"]' if v.geoid else ""
        vertical = (f'VERT_CS["v",VERT_DATUM["{v.datum}",2005{grids}],UNIT["{v.unit[1]}",{v.unit[2]}],'
                    f'AXIS["H",{"DOWN" if v.down else "UP"}]]')
        return f'COMPD_CS["c",{horizontal},{vertical}]'
    return horizontal


def text_of(d):
    return {"proj": proj_string, "wkt1": wkt1, "wkt2": wkt2}[d.form](d)


# ---- The check ---------------------------------------------------------------------

def tolerances(d):
    """1 mm in each coordinate of the drawn CRS, in its units."""
    if d.kind == "geographic":
        angle = 1e-3 / 6378137 / d.angle
        out = [angle, angle]
    else:
        out = [1e-3 / d.unit[2]] * (3 if d.kind == "geocentric" else 2)
    if d.height:
        out.append(1e-3 / d.height[2])
    elif d.vertical:
        out.append(1e-3 / d.vertical.unit[2])
    elif d.kind != "geocentric":
        out.append(1e-3)
    return out


def gravity_related(d):
    """Whether the drawn CRS's heights are those of a named vertical datum
    without a geoid: no road converts them, every road takes them over."""
    return d.vertical is not None and d.vertical.datum != "unknown" and not d.vertical.geoid


def transform_misses(a, b, d, rng, points=3, b_angle=None, kept_heights=False):
    """Where CRS b transforms otherwise than CRS a (drawn as d), from and to
    EPSG:4979 and EPSG:4314, at random points; b takes latitude and
    longitude in a unit of `b_angle` radians, by default d's. With
    `kept_heights` b is compared for the horizontal coordinates alone, and a
    must take the heights over as they are, in d's vertical unit and
    direction."""
    scale = (b_angle or d.angle) / d.angle if d.kind == "geographic" else 1.0

    def in_a_units(p):
        return (p[0] * scale, p[1] * scale) + tuple(p[2:])

    def in_b_units(p):
        return (p[0] / scale, p[1] / scale) + tuple(p[2:])

    tol = tolerances(d)
    out = []
    for road in ("EPSG:4979", "EPSG:4314"):
        ta = T.from_crs(road, a, always_xy=True)
        tb = T.from_crs(road, b, always_xy=True)
        for _ in range(points):
            p = (rng.uniform(6, 14), rng.uniform(46, 54), rng.uniform(-100, 2000))
            pa, pb = ta.transform(*p), in_a_units(tb.transform(*p))
            # Run backwards, a takes the position whose heights it took
            # over: the one b's shift gave them at.
            back_from = in_b_units(pa)
            if kept_heights:
                metres = d.vertical.unit[2] * (-1 if d.vertical.down else 1)
                back_from = back_from[:2] + pb[2:]
                pb = pb[:2] + (p[2] / metres,)
            if any(not abs(x - y) <= t for x, y, t in zip(pa, pb, tol)):
                out.append(f"from {road} at {p}: {pa} and {pb}")
            qa, qb = ta.transform(*pa, direction="INVERSE"), tb.transform(*back_from, direction="INVERSE")
            if kept_heights:
                qb = qb[:2] + (pa[2] * metres,)
            if any(not abs(x - y) <= t for x, y, t in zip(qa, qb, (1e-8, 1e-8, 1e-3))):
                out.append(f"to {road} back from {pa}: {qa} and {qb}")
    return out


GRAMMARS = {"WKT1_GDAL": "WKT1", "WKT2_2015": "WKT2_2015", "WKT2_2019": "WKT2_2019"}
WRITERS = [("PROJ", lambda c: c.to_proj4()), ("WKT1_GDAL", lambda c: c.to_wkt("WKT1_GDAL")),
           ("WKT2_2015", lambda c: c.to_wkt("WKT2_2015")), ("WKT2_2019", lambda c: c.to_wkt("WKT2_2019"))]


def cannot_write(d, writer):
    """What the writer must refuse: WKT1 of a geographic CRS whose height is
    not in metres, and a PROJ string of gravity-related heights (it names
    no vertical datum, and would read back as ellipsoidal heights)."""
    if writer == "WKT1_GDAL" and d.height and d.height[2] != 1.0:
        return "WKT1 cannot state the unit"
    if writer == "PROJ" and gravity_related(d):
        return f'cannot state the vertical datum "{d.vertical.datum}"'
    return None


def faults(seed):
    rng = random.Random(seed)
    d = draw(rng)
    text = text_of(d)
    try:
        crs = tervane.CRS(text)
    except tervane.CRSError as e:
        return [f"{text}\n    not read: {e}"]
    out = []
    if d.form != "proj" and not d.datum:
        # The text read apart from the library's writers: as the same CRS's
        # PROJ string, whose steps are the reference (a PROJ string names
        # no registry datum), but for gravity-related heights, which the
        # PROJ string's ellipsoidal heights are not: they are kept.
        proj = proj_string(d)
        out += [f"{text}\n    reads otherwise than {proj} {miss}"
                for miss in transform_misses(crs, tervane.CRS(proj), d, rng, b_angle=DEGREE,
                                             kept_heights=gravity_related(d))]
    for name, write in WRITERS:
        refusal = cannot_write(d, name)
        try:
            written = write(crs)
        except tervane.CRSError as e:
            if refusal is None or refusal not in str(e):
                out.append(f"{text}\n    {name}: not written: {e}")
            continue
        if refusal:
            out.append(f"{text}\n    {name}: written, where it cannot say all: {written}")
            continue
        if name != "PROJ":
            out += [f"{text}\n    {name}: {written}\n    {f}" for f in wkt_grammar.validate(written, GRAMMARS[name])]
        try:
            back = tervane.CRS(written)
        except tervane.CRSError as e:
            out.append(f"{text}\n    {name}: {written}\n    not read back: {e}")
            continue
        want = crs
        if name == "PROJ":
            want = tervane.CRS(text_of(d.as_proj_string_says()))
        if back != want:
            out.append(f"{text}\n    {name}: {written}\n    reads back as another CRS")
        for miss in transform_misses(want, back, d, rng):
            out.append(f"{text}\n    {name}: {written}\n    transforms otherwise {miss}")
    return out


SEEDS = range(1200)
BLOCKS = 6


@pytest.mark.parametrize("block", range(BLOCKS))
def test_every_writer_keeps_what_moves_a_point(block):
    failures = []
    for seed in SEEDS[block::BLOCKS]:
        failures += [f"seed {seed}: {f}" for f in faults(seed)]
    assert not failures, f"{len(failures)} failures:\n" + "\n".join(failures[:8])
