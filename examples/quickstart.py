"""A first look at tervane."""

import tervane

print("tervane", tervane.__version__)
print("exports:", ", ".join(tervane.__all__))
