"""Texts of forms the library does not read are refused naming the form.

Other Python CRS libraries take authority codes other than EPSG, URNs, URLs
and bare names; here each is a CRSError saying what the text is and which
forms are read, never the PROJ-string reader's complaint about a text that
is no PROJ string.
"""

import pytest

import tervane

READS = (
    'a form this library does not read; it reads an EPSG code ("EPSG:4326" or the integer 4326), '
    'WKT1 or WKT2 text, and PROJ strings ("+proj=longlat +datum=WGS84")'
)

CASES = [
    ("ESRI:102100", '"ESRI:102100" is a code of the authority ESRI (the registry holds EPSG codes only)'),
    ("OGC:CRS84", '"OGC:CRS84" is a code of the authority OGC (the registry holds EPSG codes only)'),
    ("IGNF:LAMB93", '"IGNF:LAMB93" is a code of the authority IGNF (the registry holds EPSG codes only)'),
    ("urn:ogc:def:crs:EPSG::4326", '"urn:ogc:def:crs:EPSG::4326" is a URN'),
    ("http://www.opengis.net/def/crs/EPSG/0/4326", '"http://www.opengis.net/def/crs/EPSG/0/4326" is a URL'),
    ('{"type": "GeographicCRS"}', '"{\\"type\\": \\"GeographicCRS\\"}" is a JSON text'),
    ("WGS84", '"WGS84" is a name'),
    ("NAD83", '"NAD83" is a name'),
    ("  WGS 84  ", '"WGS 84" is a name'),
]


@pytest.mark.parametrize("text, says", CASES)
def test_every_road_that_takes_a_crs_text_names_the_form(text, says):
    expected = f"Invalid CRS definition: {says}, {READS}"
    calls = [
        lambda: tervane.CRS(text),
        lambda: tervane.CRS.from_string(text),
        lambda: tervane.CRS.from_user_input(text),
        lambda: tervane.Transformer.from_crs(text, "EPSG:4326"),
        lambda: tervane.Transformer("EPSG:4326", text),
    ]
    for call in calls:
        with pytest.raises(tervane.CRSError) as info:
            call()
        assert str(info.value) == expected


def test_what_still_reaches_the_readers():
    # The fixed texts of codes and blanks stay; PROJ strings with or without
    # a "+" and texts that start as one keep the PROJ-string reader's errors.
    with pytest.raises(tervane.CRSError, match='^invalid EPSG code: "EPSG::4326"$'):
        tervane.CRS("EPSG::4326")
    with pytest.raises(tervane.CRSError, match="^empty CRS string$"):
        tervane.CRS(" ")
    assert tervane.CRS("proj=longlat datum=WGS84 type=crs").to_epsg() == 4326
    with pytest.raises(tervane.CRSError, match="^missing required operation parameter$"):
        tervane.CRS("+WGS84")
    # The explicit readers are asked what they were asked.
    with pytest.raises(tervane.CRSError, match="^missing required operation parameter$"):
        tervane.CRS.from_proj4("WGS84")
