"""Round trips between the registry's compound CRSs and its geocentric CRSs.

A compound CRS's gravity-related heights are taken over as ellipsoidal
heights of the geocentric CRS's datum, its horizontal position shifted with
the height set aside. There and back (the transformer's inverse, or the
transformer of the other direction) must give the point again to a
millimetre wherever the point lies: inside the compound CRS's area, which
may lie far outside the area of the shift the pair takes, and around it.
Before, such points came back up to a metre off (EPSG:7418 to EPSG:10634:
0.670 m), where the shift's two directions took the height at each one's
own source.

The pairs are drawn at random from the registry's codes."""

import functools
import math
import random

import pytest

import tervane

T = tervane.Transformer
METRES_PER_DEGREE = 111320.0


@functools.lru_cache(maxsize=None)
def registry_codes():
    """The registry's compound and geocentric CRSs among a wide range of
    codes."""
    compound, geocentric = [], []
    for code in range(4000, 11000):
        try:
            crs = tervane.CRS.from_epsg(code)
        except tervane.CRSError:
            continue
        if crs.is_compound:
            compound.append(code)
        elif crs.is_geocentric:
            geocentric.append(code)
    return compound, geocentric


def projected(crs):
    return "PROJCRS[" in crs.to_wkt()


def places(rng, crs, count):
    """Longitude, latitude and height: inside the CRS's area, and up to 5
    degrees around it."""
    west, south, east, north = crs.area_of_use[:4]
    if east < west:
        east += 360
    for i in range(count):
        margin = 0 if i % 2 == 0 else 5
        lon = rng.uniform(west - margin, east + margin)
        lat = max(-85.0, min(85.0, rng.uniform(south - margin, north + margin)))
        yield (lon + 180) % 360 - 180, lat, rng.uniform(-100, 3000)


def misses(compound_code, geocentric_code, rng, count=4):
    compound = tervane.CRS.from_epsg(compound_code)
    try:
        there = T.from_crs(compound, geocentric_code, always_xy=True)
        back = T.from_crs(geocentric_code, compound, always_xy=True)
        into = T.from_crs("EPSG:4979", compound, always_xy=True)
    except tervane.ProjError:
        return []
    scale = 1.0 if projected(compound) else METRES_PER_DEGREE
    out = []
    for lon, lat, h in places(rng, compound, count):
        p = into.transform(lon, lat, h)
        xyz = there.transform(*p)
        if not all(math.isfinite(v) for v in p + xyz):
            continue
        for how, q in (("inverse", there.transform(*xyz, direction="INVERSE")), ("other way", back.transform(*xyz))):
            apart = math.hypot(q[0] - p[0], q[1] - p[1]) * scale
            if not (apart < 1e-3 and abs(q[2] - p[2]) < 1e-3):
                out.append(f"EPSG:{compound_code} -> EPSG:{geocentric_code} at {p} ({lon:.3f}, {lat:.3f}), back by the "
                           f"{how}: {q}, {apart:.4f} m off")
    return out


def test_the_issues_pair_comes_back():
    there = T.from_crs("EPSG:7418", "EPSG:10634", always_xy=True)
    p = (290125.12856383837, 6375957.970181004, 144.09)
    xyz = there.transform(*p)
    for q in (there.transform(*xyz, direction="INVERSE"), T.from_crs("EPSG:10634", "EPSG:7418",
                                                                   always_xy=True).transform(*xyz)):
        assert q == pytest.approx(p, abs=1e-4)


@pytest.mark.parametrize("compound, geocentric", [(7418, 10634), (5953, 10634), (9520, 10734), (10741, 4362),
                                                  (7405, 4362), (7405, 4340)])
def test_the_issues_pairs_come_back_everywhere(compound, geocentric):
    wrong = misses(compound, geocentric, random.Random(compound * geocentric), count=8)
    assert wrong == [], "\n".join(wrong[:10])


@pytest.mark.parametrize("seed", range(4))
def test_drawn_pairs_come_back_everywhere(seed):
    rng = random.Random(seed)
    compound, geocentric = registry_codes()
    wrong = []
    for _ in range(12):
        wrong += misses(rng.choice(compound), rng.choice(geocentric), rng)
    assert wrong == [], f"{len(wrong)} misses:\n" + "\n".join(wrong[:10])
