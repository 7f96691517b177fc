"""A first look at tervane: project geographic coordinates to UTM and back."""

import tervane

print("tervane", tervane.__version__)

# A transformer between two CRSs given as PROJ strings. `always_xy` takes and
# gives longitude/easting first whatever the CRS's own axis order is.
wgs84 = tervane.CRS("+proj=longlat +datum=WGS84 +no_defs +type=crs")
utm32 = tervane.CRS("+proj=utm +zone=32 +datum=WGS84 +units=m +no_defs +type=crs")
print(repr(utm32), "datum:", utm32.datum_name, "ellipsoid:", utm32.ellipsoid)
to_utm = tervane.Transformer(wgs84, utm32, always_xy=True)

cities = {"Frankfurt": (8.6821, 50.1109), "Munich": (11.5820, 48.1351), "Zurich": (8.5417, 47.3769)}
for name, (lon, lat) in cities.items():
    easting, northing = to_utm.transform(lon, lat)
    back_lon, back_lat = to_utm.transform(easting, northing, direction="INVERSE")
    print(f"{name:10s} {lon:9.4f} {lat:9.4f} -> E {easting:12.3f} N {northing:12.3f} -> {back_lon:.9f} {back_lat:.9f}")

# A pipeline compiled directly: from UTM zone 32 to UTM zone 33 coordinates.
pipeline = tervane.Transformer.from_pipeline(
    "+proj=pipeline +ellps=WGS84 +step +inv +proj=utm +zone=32 +step +proj=utm +zone=33"
)
print("zone 32 -> 33:", pipeline.transform(500000.0, 5761038.213))

# The same CRS written as WKT2:2019.
print(utm32.to_wkt().splitlines()[0], "...")

# CRSs from EPSG codes of the bundled registry, with their area of use, and a
# transformer between two of them.
bng = tervane.CRS("EPSG:27700")
print(repr(bng), bng.name, "area of use:", bng.area_of_use)
to_bng = tervane.Transformer.from_crs("EPSG:4326", "EPSG:27700", always_xy=True)
print("London in British National Grid:", to_bng.transform(-0.1276, 51.5072))
