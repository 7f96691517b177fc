"""A first look at tervane: project geographic coordinates to UTM and back."""

import tervane

print("tervane", tervane.__version__)

utm32 = tervane.Transformer.from_pipeline("+proj=utm +zone=32 +ellps=WGS84")
print(utm32)

cities = {"Frankfurt": (8.6821, 50.1109), "Munich": (11.5820, 48.1351), "Zurich": (8.5417, 47.3769)}
for name, (lon, lat) in cities.items():
    easting, northing = utm32.transform(lon, lat)
    back_lon, back_lat = utm32.transform(easting, northing, direction="INVERSE")
    print(f"{name:10s} {lon:9.4f} {lat:9.4f} -> E {easting:12.3f} N {northing:12.3f} -> {back_lon:.9f} {back_lat:.9f}")

# A two-step pipeline: from UTM zone 32 to UTM zone 33 coordinates.
pipeline = tervane.Transformer.from_pipeline(
    "+proj=pipeline +ellps=WGS84 +step +inv +proj=utm +zone=32 +step +proj=utm +zone=33"
)
print("zone 32 -> 33:", pipeline.transform(500000.0, 5761038.213))
