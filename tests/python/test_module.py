import inspect

import pytest

import tervane


def test_version_and_exports():
    assert tervane.__version__ == "0.1.3"
    assert tervane.__doc__ == "Python module for tervane."
    # Names appear in registration order; the exceptions come after the classes.
    assert tervane.__all__ == [
        "Transformer", "Coordinate", "CRS", "AxisInfo", "Ellipsoid", "ProjError", "CRSError", "__version__"
    ]
    for name in tervane.__all__:
        assert hasattr(tervane, name)


def test_exception_hierarchy():
    assert issubclass(tervane.ProjError, Exception)
    assert issubclass(tervane.CRSError, tervane.ProjError)
    assert tervane.ProjError.__module__ == "tervane"
    assert tervane.ProjError.__name__ == "ProjError"
    assert tervane.CRSError.__qualname__ == "CRSError"
    assert tervane.ProjError.__doc__ == "Base exception for all Tervane transformation and CRS failures."
    assert tervane.CRSError.__doc__ == "Raised when a CRS definition cannot be parsed or resolved."


def test_crs_error_is_caught_as_proj_error():
    with pytest.raises(tervane.ProjError) as info:
        raise tervane.CRSError("bad CRS")
    assert str(info.value) == "bad CRS"
    assert info.value.args == ("bad CRS",)
