"""The area of interest of a transformer between two CRSs.

An area that means nothing matched no operation, and the transformer fell
silently to the ballpark (160 m off for ED50 in Spain); it is now refused,
naming the bound. West above east is a box across the antimeridian and
selects the operations it did before: the expected values below were
recorded before the check was added.
"""

import math

import pytest

import tervane as tv

NAN, INF = math.nan, math.inf


@pytest.mark.parametrize(
    "box, texts",
    [
        ((NAN,) * 4, ["west", "NaN"]),
        ((-10.0, 35.0, 5.0, NAN), ["north", "NaN"]),
        ((INF, -INF, -INF, INF), ["west", "inf"]),
        ((-10.0, 35.0, INF, 45.0), ["east", "inf"]),
        ((-10.0, 91.0, 5.0, 95.0), ["south", "from -90 to 90", "91"]),
        ((-10.0, -95.0, 5.0, -91.0), ["south", "-95"]),
        ((350.0, 35.0, 365.0, 45.0), ["west", "from -180 to 180", "350"]),
        ((-10.0, 35.0, 185.0, 45.0), ["east", "185"]),
        ((-10.0, 45.0, 5.0, 35.0), ["south", "above north", "45 > 35"]),
    ],
)
def test_an_area_that_means_nothing_is_refused(box, texts):
    for build in (
        lambda: tv.Transformer(4230, 4326, True, box),
        lambda: tv.Transformer.from_crs(4230, 4326, always_xy=True, area_of_interest=box),
    ):
        with pytest.raises(tv.ProjError) as info:
            build()
        assert not isinstance(info.value, tv.CRSError)
        message = str(info.value)
        assert message.startswith("area_of_interest "), message
        for text in texts:
            assert text in message, message


def test_the_bounds_themselves_are_areas():
    for box in [(-180.0, -90.0, 180.0, 90.0), (180.0, -90.0, -180.0, 90.0), (2.0, 41.0, 2.0, 41.0),
                (-0.0, 0.0, 0.0, -0.0), (179.0, -90.0, -179.0, -90.0)]:
        t = tv.Transformer.from_crs(4326, 3857, always_xy=True, area_of_interest=box)
        assert t.area_of_interest == box
        assert t.transform(2.0, 41.0) == pytest.approx((222638.98158654713, 5012341.663847517))


def test_a_meaningful_area_keeps_the_registry_operation():
    # ED50 to WGS 84 in Spain: the box keeps the operation that the box of
    # NaNs lost to the ballpark (which returns the point unchanged).
    ballpark = (2.0, 41.0)
    plain = tv.Transformer.from_crs(4230, 4326, always_xy=True).transform(2.0, 41.0)
    boxed = tv.Transformer.from_crs(4230, 4326, always_xy=True, area_of_interest=(-10.0, 35.0, 5.0, 45.0))
    assert plain != ballpark
    assert boxed.transform(2.0, 41.0) != ballpark


# (source, target, box across the antimeridian, points, what each gave
# before the check), recorded from the module before the check was added.
ACROSS_THE_ANTIMERIDIAN = [
    (4267, 4269, (170.0, 50.0, -170.0, 58.0),
     [(178.0, 51.8), (-176.6, 51.9), (-170.0, 57.0), (179.5, 52.0), (-179.5, 51.5)],
     [(177.99704265812528, 51.79845929476018), (-176.60220435234592, 51.89878965556009),
      (-170.00246878660042, 56.998958239094975), (179.4970293214609, 51.9984981380035),
      (-179.50218901760692, 51.4987437690569)]),
    (4267, 4269, (179.0, 51.0, -179.0, 53.0),
     [(178.0, 51.8), (-176.6, 51.9), (-170.0, 57.0), (179.5, 52.0), (-179.5, 51.5)],
     [(177.99704265812528, 51.79845929476018), (-176.60295503180086, 51.89859567610091),
      (-170.0032942869823, 56.99883595787035), (179.4970293214609, 51.9984981380035),
      (-179.50293705684308, 51.49852056824055)]),
    (4267, 4269, (100.0, 20.0, -60.0, 75.0),
     [(178.0, 51.8), (-176.6, 51.9), (-170.0, 57.0), (179.5, 52.0), (-179.5, 51.5)],
     [(177.99704265812528, 51.79845929476018), (-176.60220435234592, 51.89878965556009),
      (-170.0023019250908, 56.99933726271401), (179.4970293214609, 51.9984981380035),
      (-179.50211131411675, 51.49918448278149)]),
    (4267, 4269, (172.0, 50.0, -175.0, 55.0),
     [(178.0, 51.8), (-176.6, 51.9), (-170.0, 57.0), (179.5, 52.0), (-179.5, 51.5)],
     [(177.99704265812528, 51.79845929476018), (-176.60220435234592, 51.89878965556009),
      (-170.00246307344023, 56.99895350880181), (179.4970293214609, 51.9984981380035),
      (-179.5021887673772, 51.498735455106214)]),
    (4721, 4326, (176.0, -20.0, -178.0, -15.0), [(178.4, -18.1), (-179.9, -16.5)],
     [(178.3962947815533, -18.101893602932677), (-179.90360108679093, -16.50191470861798)]),
    (4721, 4326, (179.0, -19.0, -179.0, -16.0), [(178.4, -18.1), (-179.9, -16.5)],
     [(178.3962947815533, -18.101893602932677), (-179.90360108679093, -16.50191470861798)]),
    (4720, 4326, (176.0, -20.0, -178.0, -15.0), [(178.4, -18.1), (-179.9, -16.5)],
     [(178.4001538888889, -18.099962423926133), (-179.89984611111112, -16.499961996933205)]),
]


@pytest.mark.parametrize("source, target, box, points, before", ACROSS_THE_ANTIMERIDIAN)
def test_a_box_across_the_antimeridian_selects_as_before(source, target, box, points, before):
    t = tv.Transformer.from_crs(source, target, always_xy=True, area_of_interest=box)
    assert t.area_of_interest == box
    got = [t.transform(*p) for p in points]
    assert got == [pytest.approx(b, abs=1e-11) for b in before]
    # None of them is the ballpark's unchanged point.
    assert all(g != p for g, p in zip(got, points))
