"""`==` and `to_epsg()` say what the roads say: two CRSs are equal only
when their points land within a millimetre of each other on the way to
other CRSs, and a code is answered only for a CRS that lands where that
code's CRS does. Every case below is checked against the transformations
themselves, both ways round, and for the code each side answers."""

import re

import pytest

import tervane

T = tervane.Transformer
CRS = tervane.CRS


def without_ids(wkt):
    return re.sub(r',\s*ID\["EPSG",\d+\]', "", wkt)


def registry_wkt(code, ids=False):
    wkt = CRS(f"EPSG:{code}").to_wkt()
    return wkt if ids else without_ids(wkt)


def with_axes_in_feet(wkt):
    return re.sub(r'(ORDER\[\d\],\s*)LENGTHUNIT\["metre",1\]', r'\1LENGTHUNIT["foot",0.3048]', wkt)


def longitude_first(wkt):
    """A geographic CRS's WKT2 with its two axes the other way round."""
    axes = re.findall(r'AXIS\["[^"]*",(?:north|east),\s*ORDER\[\d\]', wkt)
    assert len(axes) == 2, wkt
    lat, lon = axes
    swapped = wkt.replace(lat, "@LAT@").replace(lon, lat.replace("ORDER[1]", "ORDER[2]"))
    return swapped.replace("@LAT@", lon.replace("ORDER[2]", "ORDER[1]"))


def vertcrs(datum):
    return (f'VERTCRS["v",VDATUM[{datum}],CS[vertical,1],'
            'AXIS["gravity-related height (H)",up,LENGTHUNIT["metre",1]]]')


def tmerc_on_wgs84(lon_0):
    return ('PROJCRS["tm",BASEGEOGCRS["WGS 84",DATUM["World Geodetic System 1984",'
            'ELLIPSOID["WGS 84",6378137,298.257223563]],PRIMEM["Greenwich",0],UNIT["degree",0.0174532925199433]],'
            'CONVERSION["tm",METHOD["Transverse Mercator"],'
            'PARAMETER["Latitude of natural origin",0,ANGLEUNIT["degree",0.0174532925199433]],'
            f'PARAMETER["Longitude of natural origin",{lon_0},ANGLEUNIT["degree",0.0174532925199433]],'
            'PARAMETER["Scale factor at natural origin",0.9996,SCALEUNIT["unity",1]],'
            'PARAMETER["False easting",500000,LENGTHUNIT["metre",1]],'
            'PARAMETER["False northing",0,LENGTHUNIT["metre",1]]],'
            'CS[Cartesian,2],AXIS["(E)",east],AXIS["(N)",north],LENGTHUNIT["metre",1]]')


EVRF2000_DEPTH = ('VERTCRS["EVRF2000 height",VDATUM["European Vertical Reference Frame 2000",ID["EPSG",5129]],'
                  'CS[vertical,1],AXIS["gravity-related depth (D)",down,LENGTHUNIT["metre",1]]')


def lcc_31370(latitude_of_false_origin):
    wkt = registry_wkt(31370)
    changed = re.sub(r'(PARAMETER\["Latitude of false origin",)90,', rf"\g<1>{latitude_of_false_origin},", wkt)
    assert changed != wkt or latitude_of_false_origin == 90
    return changed


def landing(crs, road):
    """Where the road's point lands: from `crs` to the other CRS, or from the
    other CRS to `crs` (in metres there, or as a height)."""
    other, point, into = road
    t = T.from_crs(other, crs, always_xy=True) if into else T.from_crs(crs, other, always_xy=True)
    return t.transform(*point)


def gap(a, b, road):
    """How far apart, in metres, two CRSs' points land on the road."""
    x, y = landing(a, road), landing(b, road)
    other, _, into = road
    if not into and CRS(other).is_geographic:
        # Degrees of latitude and longitude, taken as 111 km each at most.
        return max(abs(p - q) * (111320.0 if i < 2 else 1.0) for i, (p, q) in enumerate(zip(x, y)))
    return max(abs(p - q) for p, q in zip(x, y))


# Each case: two CRS texts, a road (the other CRS, a point and whether the
# point goes into the CRS), whether the two are one, and the code each
# answers.
CASES = [
    # A vertical datum known by its identifier takes the registry's roads;
    # the same name without it is none of the registry's (99.6 against 100.0
    # to EPSG:5705): they were equal, and only one of them EPSG:5735's.
    pytest.param(vertcrs('"Probe",ID["EPSG",5134]'), vertcrs('"Probe"'), ("EPSG:5705", (0, 0, 100), False),
                 False, (5735, None), id="vertical-datum-code-against-none"),
    pytest.param(vertcrs('"Probe",ID["EPSG",5134]'), "EPSG:5735", ("EPSG:5705", (0, 0, 100), False),
                 True, (5735, 5735), id="vertical-datum-code-is-its-registry-crs"),
    pytest.param(vertcrs('"Probe"'), "EPSG:5735", ("EPSG:5705", (0, 0, 100), False),
                 False, (None, 5735), id="vertical-unknown-datum-against-registry"),
    # A hair in a parameter that moves points 0.185 m: not a tolerance per
    # number, but where the points land decides.
    pytest.param(lcc_31370("89.999999991"), "EPSG:31370", ("EPSG:4313", (4.35, 50.8), True),
                 False, (None, 31370), id="lambert-latitude-of-false-origin-a-hair-off"),
    pytest.param(lcc_31370(90), "EPSG:31370", ("EPSG:4313", (4.35, 50.8), True),
                 True, (31370, 31370), id="lambert-as-written"),
    # A Transverse Mercator 1e-6 degrees off a zone's meridian is its own
    # projection (111 mm away at the equator), one 1e-10 degrees off (0.01
    # mm) is the zone.
    pytest.param(tmerc_on_wgs84("9.000001"), "EPSG:32632", ("EPSG:4326", (9.5, 0.5), True),
                 False, (None, 32632), id="tmerc-near-a-zone"),
    pytest.param(tmerc_on_wgs84("9.0000000001"), "EPSG:32632", ("EPSG:4326", (9.5, 0.5), True),
                 True, (32632, 32632), id="tmerc-a-zone-but-for-rounding"),
    # A value the projection does not read moves no point: the Pseudo
    # Mercator's latitude of natural origin (it made the CRS unequal).
    pytest.param(re.sub(r'(PARAMETER\["Latitude of natural origin",)0,', r"\g<1>1e-05,", registry_wkt(3857)),
                 "EPSG:3857", ("EPSG:4326", (1e6, 8e6), False), True, (3857, 3857),
                 id="pseudo-mercator-latitude-of-origin-unread"),
    # A meridian a hair east made up for by the projection's longitude a
    # hair west: the same projection about Greenwich (they were unequal), and
    # no longer EPSG:2100, 0.09 m away from both.
    pytest.param(registry_wkt(2100, ids=True).replace('PRIMEM["Greenwich",0,', 'PRIMEM["Greenwich",-1e-06,'),
                 registry_wkt(2100).replace('"Longitude of natural origin",24,', '"Longitude of natural origin",23.999999,'),
                 ("EPSG:4326", (500000.0, 4200000.0), False), True, (None, None),
                 id="meridian-made-up-for-by-the-projection"),
    pytest.param(registry_wkt(2100, ids=True).replace('PRIMEM["Greenwich",0,', 'PRIMEM["Greenwich",-1e-06,'),
                 "EPSG:2100",
                 ("EPSG:4326", (500000.0, 4200000.0), False), False, (None, 2100), id="meridian-a-hair-off"),
    # A code the text is not picks no roads: with or without it the text
    # takes the same ones, and is one CRS (they were 9 mm, 195 m and 3.8 m
    # apart, in height for the last two).
    pytest.param(with_axes_in_feet(registry_wkt(3857, ids=True)), with_axes_in_feet(registry_wkt(3857)),
                 ("EPSG:4230", (-56154818.03, 2320457.1, 462.34), False), True, (None, None), id="3857-in-feet-with-its-code"),
    pytest.param(longitude_first(registry_wkt(4269, ids=True)), longitude_first(registry_wkt(4269)),
                 ("EPSG:4267", (170.6824, 16.3508, 113.6), False), True, (None, None), id="nad83-longitude-first-with-its-code"),
    pytest.param(longitude_first(registry_wkt(4248, ids=True)), longitude_first(registry_wkt(4248)),
                 ("EPSG:4267", (-49.8853, 2.7896, 760.5), False), True, (None, None), id="psad56-longitude-first-with-its-code"),
    # A depth carrying its height's code takes no road of that code (it went
    # to EPSG:5705 as the height, 200 m off at a depth of 100), and is the
    # same depth without it.
    pytest.param(EVRF2000_DEPTH + ',ID["EPSG",5730]]', EVRF2000_DEPTH + "]", ("EPSG:5705", (10, 50, 100), False),
                 True, (None, None), id="depth-with-its-height-code"),
    pytest.param(EVRF2000_DEPTH + ',ID["EPSG",5730]]', "EPSG:5730", ("EPSG:5705", (10, 50, 100), False),
                 False, (None, 5730), id="depth-with-its-height-code-against-the-height"),
    # A geocentric CRS shifted to WGS 84 by zeros reaches WGS 84 unchanged,
    # whatever its ellipsoid: it is EPSG:4978 (it was unequal, its roads the
    # same to 5e-9 m).
    pytest.param("+proj=geocent +ellps=GRS80 +towgs84=0,0,0,0,0,0,0 +type=crs", "EPSG:4978",
                 ("EPSG:4230", (4045600.0, 713300.0, 4862800.0), False), True, (4978, 4978),
                 id="geocentric-zeros-on-grs80"),
]


@pytest.mark.parametrize("a, b, road, equal, codes", CASES)
def test_equal_exactly_where_the_roads_agree(a, b, road, equal, codes):
    a, b = CRS(a), CRS(b)
    assert (a == b) is equal and (b == a) is equal
    distance = gap(a, b, road)
    assert (distance < 1e-3) is equal, distance
    for crs, code in zip((a, b), codes):
        assert crs.to_epsg() == code
        if code is not None:
            registry = CRS(f"EPSG:{code}")
            assert crs == registry
            assert gap(crs, registry, road) < 1e-3


def test_a_transverse_mercator_near_a_zone_keeps_its_own_numbers():
    crs = CRS(tmerc_on_wgs84("9.000001"))
    assert "+proj=utm" not in crs.to_proj4()
    assert T.from_crs("EPSG:4326", crs, always_xy=True).transform(9.5, 0.5)[0] == pytest.approx(555635.9767, abs=1e-4)
    assert T.from_crs("EPSG:4326", "EPSG:32632", always_xy=True).transform(9.5, 0.5)[0] == pytest.approx(
        555636.0880, abs=1e-4)
    for form in ("WKT2_2019", "WKT1_GDAL"):
        assert CRS(crs.to_wkt(form)) == crs, form
    assert CRS(crs.to_proj4()) != CRS("EPSG:32632")
