// WKT reading and writing of a typical projected CRS.

#include <benchmark/benchmark.h>

#include "tervane_crs/crs.hpp"

namespace {

// Times parsing one WKT2 text into a CRS and, separately, writing the parsed CRS back out. The
// text is a single line, joined by the compiler from adjacent raw strings. Their ~ delimiter is
// needed because names such as "(E)" contain a parenthesis followed by a quote, which would end a
// plain raw string early.
constexpr const char* kWkt2 =
    R"~(PROJCRS["OSGB36 / British National Grid",BASEGEOGCRS["OSGB36",)~"
    R"~(DATUM["Ordnance Survey of Great Britain 1936",ELLIPSOID["Airy 1830",6377563.396,299.3249646,)~"
    R"~(LENGTHUNIT["metre",1]]],PRIMEM["Greenwich",0,ANGLEUNIT["degree",0.0174532925199433]],ID["EPSG",4277]],)~"
    R"~(CONVERSION["British National Grid",METHOD["Transverse Mercator",ID["EPSG",9807]],)~"
    R"~(PARAMETER["Latitude of natural origin",49,ANGLEUNIT["degree",0.0174532925199433],ID["EPSG",8801]],)~"
    R"~(PARAMETER["Longitude of natural origin",-2,ANGLEUNIT["degree",0.0174532925199433],ID["EPSG",8802]],)~"
    R"~(PARAMETER["Scale factor at natural origin",0.9996012717,SCALEUNIT["unity",1],ID["EPSG",8805]],)~"
    R"~(PARAMETER["False easting",400000,LENGTHUNIT["metre",1],ID["EPSG",8806]],)~"
    R"~(PARAMETER["False northing",-100000,LENGTHUNIT["metre",1],ID["EPSG",8807]]],)~"
    R"~(CS[Cartesian,2],AXIS["(E)",east,ORDER[1],LENGTHUNIT["metre",1]],)~"
    R"~(AXIS["(N)",north,ORDER[2],LENGTHUNIT["metre",1]],)~"
    R"~(USAGE[SCOPE["Engineering survey, topographic mapping."],AREA["United Kingdom (UK)"],)~"
    R"~(BBOX[49.75,-9.01,61.01,2.01]],ID["EPSG",27700]])~";

void BM_ReadWkt2Projected(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(tervane_crs::Crs::from_wkt(kWkt2));
}
BENCHMARK(BM_ReadWkt2Projected);

void BM_WriteWkt(benchmark::State& state) {
  // Parsed once before the loop, so the timing covers to_wkt alone; the parse must succeed, as crs
  // is dereferenced unchecked.
  const auto crs = tervane_crs::Crs::from_wkt(kWkt2);
  for (auto _ : state) benchmark::DoNotOptimize(crs->to_wkt(static_cast<std::uint8_t>(state.range(0))));
}
// Registers two runs, whose argument reaches to_wkt through state.range(0).
BENCHMARK(BM_WriteWkt)->Arg(0)->Arg(2);

}  // namespace
