"""Every number a WKT element reads is a number.

Registry CRSs (a prime meridian off Greenwich, US survey feet, a datum
ensemble with its accuracy and area, a compound CRS) are written in each WKT
version and read back with one number at a time replaced by a word, nan,
inf, a number too large for a float, or the number itself in quotes. Each
must be refused naming the element that holds the number (its keyword or its
name); an identifier's code in quotes is valid WKT and reads back as the same
CRS. The unchanged texts read back as the CRS they were written from.

The numbers are found by a scanner of this file's own.
"""

import collections
import re

import pytest

import tervane as tv

VERSIONS = ["WKT2_2019", "WKT2_2015", "WKT1_GDAL"]
CODES = [27572, 2263, 4326, 7405]
MUTATIONS = {
    "word": lambda n: "oops",
    "nan": lambda n: "nan",
    "inf": lambda n: "inf",
    "1e999": lambda n: "1e999",
    "quoted": lambda n: f'"{n}"',
}


def numbers_of(text):
    """(start, end, keyword, name) of every number of the text, outside quotes."""
    out, stack, i = [], [], 0
    while i < len(text):
        c = text[i]
        if c == '"':
            j = i + 1
            while j < len(text) and not (text[j] == '"' and text[j + 1:j + 2] != '"'):
                j += 2 if text[j] == '"' else 1
            if stack and stack[-1]["first"]:
                stack[-1]["name"] = text[i + 1:j].replace('""', '"')
            if stack:
                stack[-1]["first"] = False
            i = j + 1
        elif c.isalpha() or c == "_":
            m = re.compile(r"\w+\s*([\[(])?").match(text, i)
            if stack:
                stack[-1]["first"] = False
            if m.group(1):
                stack.append({"keyword": text[i:m.start(1)].strip(), "name": None, "first": True})
            i = m.end()
        elif c in "])":
            stack.pop()
            i += 1
        elif c.isdigit() or c in "+-.":
            m = re.compile(r"[-+.\w]+").match(text, i)
            out.append((i, m.end(), stack[-1]["keyword"], stack[-1]["name"]))
            stack[-1]["first"] = False
            i = m.end()
        else:
            i += 1
    return out


def names_element(message, keyword, name):
    return bool(re.search(rf"\b{re.escape(keyword)}\b", message, re.IGNORECASE)) or (
        name is not None and f'"{name}"' in message)


def test_the_scanner_finds_each_number_in_its_element():
    text = 'GEOGCS["g (1)",DATUM["d",SPHEROID["s ""x""",6378137,298.25]],PRIMEM["P",2.3],AXIS["x",north],ID["E",7]]'
    assert [(text[b:e], kw, name) for b, e, kw, name in numbers_of(text)] == [
        ("6378137", "SPHEROID", 's "x"'), ("298.25", "SPHEROID", 's "x"'), ("2.3", "PRIMEM", "P"),
        ("7", "ID", "E")]


@pytest.mark.parametrize("code", CODES)
def test_every_number_of_a_registry_crs_is_a_number(code):
    crs = tv.CRS.from_epsg(code)
    tally = collections.Counter()
    offending = []
    for version in VERSIONS:
        text = crs.to_wkt(version)
        back = tv.CRS(text)
        assert back == crs, version
        for begin, end, keyword, name in numbers_of(text):
            number = text[begin:end]
            for label, mutate in MUTATIONS.items():
                changed = text[:begin] + mutate(number) + text[end:]
                what = f"{version} {keyword} {name!r} {number} -> {mutate(number)}"
                tally["mutations"] += 1
                try:
                    got = tv.CRS(changed)
                except tv.CRSError as e:
                    tally["refused"] += 1
                    if not names_element(str(e), keyword, name):
                        offending.append(f"refused without naming {keyword} ({e}): {what}")
                    continue
                if keyword.upper() in ("ID", "AUTHORITY") and label == "quoted" and got == back:
                    tally["valid"] += 1
                else:
                    offending.append(f"built: {what}")
    print(f"EPSG:{code}: {dict(tally)}")
    assert tally["mutations"] > 100
    assert offending == []


def test_the_prime_meridian_of_paris_is_read_or_refused_never_greenwich():
    # NTF (Paris) / Lambert zone II: its meridian at Greenwich moves every
    # point 174 km east.
    crs = tv.CRS.from_epsg(27572)
    want = tv.Transformer.from_crs("EPSG:4807", crs, always_xy=True).transform(2.5, 46.5)
    for version in VERSIONS:
        text = crs.to_wkt(version)
        got = tv.Transformer.from_crs("EPSG:4807", tv.CRS(text), always_xy=True).transform(2.5, 46.5)
        assert got == pytest.approx(want, abs=1e-6)
        for value in ["nan", "inf", "Paris", '"2.33722917"']:
            with pytest.raises(tv.CRSError, match=r'PRIMEM "Paris" has'):
                tv.CRS(text.replace("2.33722917", value, 1))


@pytest.mark.parametrize("text, named", [
    ('GEOGCS["g",DATUM["d",SPHEROID["intl",6378388,297],TOWGS84[nan,-30,45,0.1,-0.2,0.3,4.5]],'
     'PRIMEM["Greenwich",0],UNIT["degree",0.0174532925199433]]', "TOWGS84"),
    ('GEOGCS["g",DATUM["d",SPHEROID["intl",6378388,297],TOWGS84[12.5,-30,45,0.1,-0.2,0.3,-2000000]],'
     'PRIMEM["Greenwich",0],UNIT["degree",0.0174532925199433]]', "TOWGS84"),
    ('PROJCS["r",GEOGCS["g",DATUM["WGS_1984",SPHEROID["WGS 84",6378137,298.257223563]],PRIMEM["Greenwich",0],'
     'UNIT["degree",0.0174532925199433]],PROJECTION["Robinson"],PARAMETER["false_northing",oops],UNIT["metre",1]]',
     '"false_northing"'),
    ('BOUNDCRS[SOURCECRS[GEOGCRS["ED50",DATUM["European Datum 1950",ELLIPSOID["International 1924",6378388,297]]]],'
     'TARGETCRS[GEOGCRS["WGS 84",DATUM["World Geodetic System 1984",ELLIPSOID["WGS 84",6378137,298.257223563]]]],'
     'ABRIDGEDTRANSFORMATION["t",PARAMETER["X-axis translation",oops],PARAMETER["Y-axis translation",-60],'
     'PARAMETER["Z-axis translation",320]]]', '"X-axis translation"'),
])
def test_the_examples_of_values_that_were_skipped_or_read_as_0(text, named):
    with pytest.raises(tv.CRSError, match=re.escape(named)):
        tv.CRS(text)


def test_a_foot_without_a_number_is_no_foot_known_by_name():
    wkt = tv.CRS.from_epsg(2263).to_wkt("WKT1_GDAL")
    changed, n = re.subn(r'UNIT\["US survey foot",[0-9.]+', 'UNIT["US survey foot",nan', wkt)
    assert n == 1
    with pytest.raises(tv.CRSError, match='UNIT "US survey foot" has the word nan'):
        tv.CRS(changed)


def test_a_length_that_starts_with_no_number_is_refused_on_both_crs_roads():
    # A step refuses it, and the CRS would write it into its WKT, which
    # refuses it too.
    for text, key in [("+proj=robin +y_0=abc +datum=WGS84 +type=crs", "y_0"),
                      ("+proj=robin +x_0 +datum=WGS84 +type=crs", "x_0"),
                      ("+proj=nsper +h=high +datum=WGS84 +type=crs", r"\bh\b")]:
        with pytest.raises(tv.CRSError, match=key):
            tv.CRS(text)
        with pytest.raises(tv.ProjError, match=key):
            tv.Transformer.from_pipeline(text)
    # The number a value starts with is the length, as a step reads it, and
    # its WKT reads back as that length.
    crs = tv.CRS("+proj=robin +y_0=10m +datum=WGS84 +type=crs")
    want = tv.Transformer.from_crs("EPSG:4326", crs, always_xy=True).transform(10, 50)
    assert want[1] == pytest.approx(tv.Transformer.from_pipeline("+proj=robin +ellps=WGS84").transform(10, 50)[1] + 10)
    for version in VERSIONS:
        back = tv.CRS(crs.to_wkt(version))
        assert tv.Transformer.from_crs("EPSG:4326", back, always_xy=True).transform(10, 50) == pytest.approx(want)
