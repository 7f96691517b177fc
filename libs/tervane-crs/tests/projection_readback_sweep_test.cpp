// Every projection key, with random valid parameter sets: the CRS read back
// from its WKT2 (2019 and 2015), its WKT1 and its PROJ string compares equal
// to the one it was written from and gives the same coordinates within a
// millimetre at points near its centre.
//
// A parameter set is drawn from what each projection reads (its flags, text
// values, angles, numbers), with the options every projection step takes
// (origin, false easting and northing, scale, units, axis order, prime
// meridian, ellipsoid or sphere, datum shift), and now and then a parameter
// of another projection, which this one may not read. A set the engine refuses, or
// one that projects none of its points, is drawn again. Both CRSs are run
// through the pipeline from the original CRS's own geographic base, so a
// read-back that lost anything shows as moved points or a failed build.
//
// TERVANE_READBACK_SETS (sets per key) and TERVANE_READBACK_SEED widen the
// sweep for long runs, TERVANE_READBACK_SHOW shows more failures; on a failure the parameters whose removal makes it
// pass are named.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tervane_crs/crs.hpp"
#include "tervane_crs/operation.hpp"

namespace {

using namespace tervane_crs;

constexpr double kDeg = 0.017453292519943295;

std::size_t env_count(const char* name, std::size_t fallback) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return fallback;
  return static_cast<std::size_t>(std::strtoull(v, nullptr, 10));
}

// ---- drawing parameters -------------------------------------------------------

class Dice {
 public:
  explicit Dice(std::uint64_t seed) : gen_(seed) {}
  double uniform(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(gen_); }
  long integer(long lo, long hi) { return std::uniform_int_distribution<long>(lo, hi)(gen_); }
  bool chance(double p) { return uniform(0, 1) < p; }
  template <class T>
  const T& pick(const std::vector<T>& v) {
    return v[static_cast<std::size_t>(integer(0, static_cast<long>(v.size()) - 1))];
  }

 private:
  std::mt19937_64 gen_;
};

// A number rounded to `decimals` places, in its shortest text.
std::string text_of(double v, int decimals) {
  const double scale = std::pow(10.0, decimals);
  v = std::round(v * scale) / scale;
  if (v == 0.0) v = 0.0;  // no "-0"
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

// One parameter as drawn: the key, the value text (none for a flag) and,
// for an angle, its value in degrees.
struct Drawn {
  std::string key;
  std::optional<std::string> value;
  double degrees = 0.0;
};

struct Set {
  std::vector<Drawn> params;

  const Drawn* find(std::string_view key) const {
    for (const auto& p : params)
      if (p.key == key) return &p;
    return nullptr;
  }
  bool has(std::string_view key) const { return find(key) != nullptr; }
  double angle_or(std::string_view key, double fallback) const {
    const Drawn* p = find(key);
    return p ? p->degrees : fallback;
  }
  std::string text() const {
    std::string out;
    for (const auto& p : params) {
      if (!out.empty()) out += ' ';
      out += '+' + p.key;
      if (p.value) out += '=' + *p.value;
    }
    return out + " +type=crs";
  }
};

// An angle, written in decimal degrees or now and then in degrees and
// minutes with a hemisphere letter, or in radians.
Drawn angle(Dice& d, std::string key, double lo, double hi) {
  const double deg = std::round(d.uniform(lo, hi) * 1e6) / 1e6;
  const double r = d.uniform(0, 1);
  if (r < 0.1) {
    const double a = std::fabs(deg);
    const int whole = static_cast<int>(a);
    const int minutes = static_cast<int>(std::round((a - whole) * 60.0)) % 60;
    const char hemi = key.starts_with("lon") || key == "pm" ? (deg < 0 ? 'W' : 'E') : (deg < 0 ? 'S' : 'N');
    const double exact = (whole + minutes / 60.0) * (deg < 0 ? -1 : 1);
    return {std::move(key), std::to_string(whole) + "d" + std::to_string(minutes) + "'" + hemi, exact};
  }
  if (r < 0.15) {
    const std::string t = text_of(deg * kDeg, 9);
    return {std::move(key), t + "r", std::stod(t) / kDeg};
  }
  return {std::move(key), text_of(deg, 6), deg};
}

Drawn number(Dice& d, std::string key, double lo, double hi, int decimals = 4) {
  return {std::move(key), text_of(d.uniform(lo, hi), decimals), 0.0};
}

Drawn flag(std::string key) { return {std::move(key), std::nullopt, 0.0}; }

Drawn text(Dice& d, std::string key, const std::vector<std::string>& choices) {
  return {std::move(key), d.pick(choices), 0.0};
}

using Adder = std::function<void(Dice&, Set&)>;

// What one projection key reads besides the options every step has.
struct Key {
  std::string name;
  Adder specific;
  // The centre of the points, in the base CRS's degrees; by default the
  // origin the set gives (lon_0, lat_0).
  std::function<std::pair<double, double>(const Set&)> centre;
};

void maybe(Dice& d, Set& s, double p, Drawn v) {
  if (d.chance(p)) s.params.push_back(std::move(v));
}

// The options every projection step reads.
void add_common(Dice& d, Set& s) {
  maybe(d, s, 0.7, angle(d, "lon_0", -170, 170));
  maybe(d, s, 0.5, angle(d, "lat_0", -60, 60));
  maybe(d, s, 0.5, number(d, "x_0", -500000, 500000, 3));
  maybe(d, s, 0.5, number(d, "y_0", -500000, 500000, 3));
  if (d.chance(0.3)) s.params.push_back(number(d, d.chance(0.5) ? "k_0" : "k", 0.95, 1.05, 6));
  if (d.chance(0.25)) {
    static const std::vector<std::string> kUnits = {"km", "ft", "us-ft", "yd", "ch", "mi", "fath", "kmi", "link", "m"};
    if (d.chance(0.6))
      s.params.push_back(text(d, "units", kUnits));
    else
      s.params.push_back(d.chance(0.2) ? Drawn{"to_meter", std::string("1200/3937"), 0}
                                       : number(d, "to_meter", 0.1, 3, 5));
  }
  if (d.chance(0.3)) {
    // Any order of an east-west, a north-south and a vertical axis.
    std::array<std::string, 3> letters = {d.chance(0.5) ? "e" : "w", d.chance(0.5) ? "n" : "s",
                                          d.chance(0.8) ? "u" : "d"};
    if (d.chance(0.6)) {
      std::array<int, 3> order{0, 1, 2};
      std::shuffle(order.begin(), order.end(), std::mt19937(static_cast<unsigned>(d.integer(0, 1 << 30))));
      letters = {letters[order[0]], letters[order[1]], letters[order[2]]};
    }
    s.params.push_back({"axis", letters[0] + letters[1] + letters[2], 0});
  }
  if (d.chance(0.2)) {
    static const std::vector<std::string> kMeridians = {"paris", "lisbon", "ferro", "madrid", "rome", "bern",
                                                        "jakarta", "brussels", "stockholm", "athens", "oslo"};
    s.params.push_back(d.chance(0.5) ? text(d, "pm", kMeridians) : angle(d, "pm", -30, 30));
  }
  // The ellipsoid or sphere.
  const double e = d.uniform(0, 1);
  if (e < 0.45) {
    static const std::vector<std::string> kEllps = {"WGS84", "GRS80", "intl", "bessel", "clrk66", "airy", "krass"};
    s.params.push_back(text(d, "ellps", kEllps));
  } else if (e < 0.65) {
    s.params.push_back(number(d, "R", 6300000, 6400000, 1));
  } else if (e < 0.75) {
    s.params.push_back(number(d, "a", 6370000, 6380000, 2));
    s.params.push_back(number(d, "rf", 290, 310, 6));
  } else if (e < 0.85) {
    s.params.push_back(number(d, "a", 6370000, 6380000, 2));
    s.params.push_back(number(d, "b", 6350000, 6360000, 2));
  } else if (e < 0.9) {
    s.params.push_back({"datum", std::string("WGS84"), 0});
  }  // else the default ellipsoid
  if (d.chance(0.1) && !s.has("datum"))
    s.params.push_back({"towgs84", text_of(d.uniform(-300, 300), 2) + "," + text_of(d.uniform(-300, 300), 2) + "," +
                                       text_of(d.uniform(-300, 300), 2) +
                                       (d.chance(0.5) ? ",0.3,-0.2,0.45,-1.2" : ""),
                       0});
  if (d.chance(0.05)) {
    static const std::vector<std::string> kSpheres = {"R_A", "R_V", "R_a", "R_g", "R_h", "R_C"};
    if (d.chance(0.8))
      s.params.push_back(flag(d.pick(kSpheres)));
    else
      s.params.push_back(angle(d, d.chance(0.5) ? "R_lat_a" : "R_lat_g", -60, 60));
  }
  maybe(d, s, 0.1, flag("geoc"));
  maybe(d, s, 0.1, flag("over"));
  if (d.chance(0.05)) s.params.push_back(d.chance(0.5) ? flag("lon_wrap") : angle(d, "lon_wrap", -180, 180));
  maybe(d, s, 0.08, number(d, "z_0", -100, 100, 3));
}

// Now and then a parameter of another projection, which this one may not
// read: a CRS equals what its texts read back as, which leave out keys the
// projection does not read. Drawn with dice of their own, so the other
// parameters of a set are drawn as without them.
void add_stray(Dice& d, Set& s) {
  if (!d.chance(0.2)) return;
  switch (d.integer(0, 7)) {
    case 0: s.params.push_back(angle(d, "lat_1", -60, 60)); break;
    case 1: s.params.push_back(angle(d, "lat_2", -60, 60)); break;
    case 2: s.params.push_back(angle(d, "lat_ts", -60, 60)); break;
    case 3: s.params.push_back(angle(d, "alpha", -80, 80)); break;
    case 4: s.params.push_back(angle(d, "lonc", -170, 170)); break;
    case 5: s.params.push_back(flag("south")); break;
    case 6: s.params.push_back(Drawn{"zone", std::to_string(d.integer(1, 60)), 0}); break;
    default: s.params.push_back(number(d, "n", 0.2, 0.8, 3)); break;
  }
}

// ---- the keys -------------------------------------------------------------------

Adder none() {
  return [](Dice&, Set&) {};
}

// Parameters drawn each with its own chance.
struct Opt {
  double p;
  std::function<Drawn(Dice&)> draw;
};

Adder opts(std::vector<Opt> list) {
  return [list = std::move(list)](Dice& d, Set& s) {
    for (const auto& o : list)
      if (d.chance(o.p)) s.params.push_back(o.draw(d));
  };
}

Opt A(double p, std::string key, double lo, double hi) {
  return {p, [=](Dice& d) { return angle(d, key, lo, hi); }};
}
Opt N(double p, std::string key, double lo, double hi, int decimals = 4) {
  return {p, [=](Dice& d) { return number(d, key, lo, hi, decimals); }};
}
Opt I(double p, std::string key, long lo, long hi) {
  return {p, [=](Dice& d) { return Drawn{key, std::to_string(d.integer(lo, hi)), 0}; }};
}
Opt F(double p, std::string key) {
  return {p, [=](Dice&) { return flag(key); }};
}
Opt T(double p, std::string key, std::vector<std::string> choices) {
  return {p, [=](Dice& d) { return text(d, key, choices); }};
}

Adder seq(std::vector<Adder> parts) {
  return [parts = std::move(parts)](Dice& d, Set& s) {
    for (const auto& a : parts) a(d, s);
  };
}

Adder tmerc_algo() { return opts({F(0.15, "approx"), T(0.15, "algo", {"auto", "evenden_snyder", "poder_engsager"})}); }

// Two points given by their latitudes and longitudes.
Adder two_points(double p = 1.0) {
  return [p](Dice& d, Set& s) {
    if (!d.chance(p)) return;
    const double lat1 = d.uniform(-60, 60), lon1 = d.uniform(-150, 150);
    s.params.push_back(angle(d, "lat_1", lat1 - 0.5, lat1 + 0.5));
    s.params.push_back(angle(d, "lon_1", lon1 - 0.5, lon1 + 0.5));
    s.params.push_back(angle(d, "lat_2", lat1 - 20, lat1 + 20));
    s.params.push_back(angle(d, "lon_2", lon1 + 5, lon1 + 30));
  };
}

std::pair<double, double> origin(const Set& s) { return {s.angle_or("lon_0", 0), s.angle_or("lat_0", 0)}; }

std::vector<Key> keys_for_inner();

// The pole of an oblique transformation, in one of its three forms, and the
// inner projection with what it reads.
void add_ob_tran(Dice& d, Set& s) {
  static const std::vector<Key> inner = keys_for_inner();
  const Key& k = inner[static_cast<std::size_t>(d.integer(0, static_cast<long>(inner.size()) - 1))];
  s.params.push_back({"o_proj", k.name, 0});
  k.specific(d, s);
  const double form = d.uniform(0, 1);
  if (form < 0.5) {
    s.params.push_back(angle(d, "o_lat_p", -89, 89));
    maybe(d, s, 0.8, angle(d, "o_lon_p", -180, 180));
  } else if (form < 0.75) {
    s.params.push_back(angle(d, "o_alpha", -80, 80));
    s.params.push_back(angle(d, "o_lat_c", -60, 60));
    s.params.push_back(angle(d, "o_lon_c", -170, 170));
  } else {
    s.params.push_back(angle(d, "o_lat_1", -60, 60));
    s.params.push_back(angle(d, "o_lon_1", -170, 0));
    s.params.push_back(angle(d, "o_lat_2", -60, 60));
    s.params.push_back(angle(d, "o_lon_2", 10, 170));
  }
}

std::vector<Key> all_keys() {
  const auto plain = [](std::string name) { return Key{std::move(name), none(), origin}; };
  const auto with = [](std::string name, Adder a) { return Key{std::move(name), std::move(a), origin}; };
  std::vector<Key> keys;
  // Cylindrical.
  for (const char* k : {"cc", "tcc", "gall", "mill", "patterson", "times", "comill", "tcea", "tobmerc", "webmerc",
                        "somerc"})
    keys.push_back(plain(k));
  keys.push_back(with("cea", opts({A(0.5, "lat_ts", -60, 60)})));
  keys.push_back(with("eqc", opts({A(0.5, "lat_ts", -60, 60)})));
  keys.push_back(with("merc", opts({A(0.4, "lat_ts", -60, 60)})));
  keys.push_back(with("cass", opts({F(0.3, "hyperbolic")})));
  keys.push_back(with("tmerc", tmerc_algo()));
  keys.push_back(with("etmerc", tmerc_algo()));
  keys.push_back(Key{"utm",
                     seq({opts({I(0.8, "zone", 1, 60), F(0.4, "south")}), tmerc_algo()}),
                     [](const Set& s) {
                       const Drawn* z = s.find("zone");
                       const double lon = z ? std::stoi(*z->value) * 6.0 - 183.0 : s.angle_or("lon_0", 0);
                       return std::pair{lon, s.has("south") ? -30.0 : 30.0};
                     }});
  keys.push_back(with("ocea", [](Dice& d, Set& s) {
    if (d.chance(0.5)) {
      s.params.push_back(angle(d, "alpha", -80, 80));
      s.params.push_back(angle(d, "lonc", -170, 170));
    } else {
      two_points()(d, s);
    }
  }));
  keys.push_back(with("omerc", [](Dice& d, Set& s) {
    if (d.chance(0.7)) {
      s.params.push_back(angle(d, "alpha", -80, 80));
      maybe(d, s, 0.8, angle(d, "lonc", -170, 170));
      maybe(d, s, 0.4, angle(d, "gamma", -80, 80));
      // The offset of the centre is the azimuth form's.
      if (d.chance(0.3)) s.params.push_back(flag(d.chance(0.5) ? "no_uoff" : "no_off"));
    } else {
      two_points()(d, s);
    }
    maybe(d, s, 0.2, flag("no_rot"));
  }));
  // Conic.
  keys.push_back(with("aea", opts({A(1, "lat_1", -60, 60), A(0.8, "lat_2", -60, 60)})));
  keys.push_back(with("leac", opts({A(0.9, "lat_1", -60, 60), F(0.5, "south")})));
  keys.push_back(with("lcc", opts({A(1, "lat_1", -60, 60), A(0.6, "lat_2", -60, 60)})));
  keys.push_back(with("eqdc", opts({A(1, "lat_1", -60, 60), A(0.8, "lat_2", -60, 60)})));
  keys.push_back(plain("lcca"));
  keys.push_back(with("ccon", opts({A(1, "lat_1", 10, 60)})));
  for (const char* k : {"euler", "murd1", "murd2", "murd3", "pconic", "tissot", "vitk1"})
    keys.push_back(with(k, opts({A(1, "lat_1", 10, 40), A(1, "lat_2", 45, 70)})));
  keys.push_back(plain("poly"));
  keys.push_back(with("rpoly", opts({A(0.7, "lat_ts", -60, 60)})));
  keys.push_back(with("bonne", opts({A(1, "lat_1", -70, 70)})));
  keys.push_back(Key{"bipc", opts({F(0.5, "ns")}), [](const Set&) { return std::pair{-90.0, 20.0}; }});
  const auto krovak_centre = [](const Set& s) { return std::pair{s.angle_or("lon_0", 24.833333), s.angle_or("lat_0", 49.5)}; };
  keys.push_back(Key{"krovak", opts({A(0.5, "alpha", 25, 35), A(0.4, "lat_ts", 70, 85), F(0.3, "czech")}), krovak_centre});
  keys.push_back(Key{"mod_krovak", opts({A(0.5, "alpha", 25, 35), A(0.4, "lat_ts", 70, 85), F(0.3, "czech")}),
                     krovak_centre});
  keys.push_back(with("col_urban", opts({N(0.7, "h_0", 0, 3000, 2)})));
  // Azimuthal.
  keys.push_back(Key{"ups", opts({F(0.5, "south")}), [](const Set& s) {
                       return std::pair{s.angle_or("lon_0", 0) + 30, s.has("south") ? -86.5 : 86.5};
                     }});
  keys.push_back(with("stere", [](Dice& d, Set& s) {
    if (d.chance(0.5)) {
      // Polar, with a standard parallel now and then.
      const bool south = d.chance(0.5);
      s.params.push_back({"lat_0", std::string(south ? "-90" : "90"), south ? -90.0 : 90.0});
      maybe(d, s, 0.5, angle(d, "lat_ts", south ? -85 : 60, south ? -60 : 85));
    } else {
      maybe(d, s, 0.3, angle(d, "lat_ts", -60, 60));
    }
  }));
  keys.push_back(plain("sterea"));
  keys.push_back(plain("laea"));
  keys.push_back(with("aeqd", opts({F(0.3, "guam")})));
  keys.push_back(plain("gnom"));
  keys.push_back(with("ortho", opts({A(0.3, "alpha", -60, 60)})));
  keys.push_back(with("nsper", opts({N(1, "h", 200000, 30000000, 1)})));
  keys.push_back(with("tpers", opts({N(1, "h", 200000, 30000000, 1), A(0.7, "tilt", -30, 30), A(0.7, "azi", -90, 90)})));
  keys.push_back(Key{"geos", opts({N(1, "h", 30000000, 40000000, 1), T(0.6, "sweep", {"x", "y"})}),
                     [](const Set& s) { return std::pair{s.angle_or("lon_0", 0), 0.0}; }});
  keys.push_back(with("airy", opts({A(0.6, "lat_b", 0, 80), F(0.3, "no_cut")})));
  keys.push_back(plain("rouss"));
  keys.push_back(with("hammer", opts({N(0.5, "W", 0.5, 3), N(0.5, "M", 0.5, 3)})));
  keys.push_back(plain("aitoff"));
  keys.push_back(with("wintri", opts({A(0.6, "lat_1", 0, 60)})));
  keys.push_back(plain("wag7"));
  // Elliptic conformal.
  for (const char* k : {"guyou", "adams_hemi", "adams_ws1", "adams_ws2"}) keys.push_back(plain(k));
  keys.push_back(with("peirce_q", [](Dice& d, Set& s) {
    const std::string shape =
        d.pick(std::vector<std::string>{"diamond", "square", "nhemisphere", "shemisphere", "horizontal", "vertical"});
    // Without a shape the projection has its own, which scrolls neither way.
    if (!d.chance(0.9)) return;
    s.params.push_back({"shape", shape, 0});
    if (shape == "horizontal") maybe(d, s, 0.7, number(d, "scrollx", -1, 1, 3));
    if (shape == "vertical") maybe(d, s, 0.7, number(d, "scrolly", -1, 1, 3));
  }));
  keys.push_back(with("lagrng", opts({N(0.6, "W", 1.2, 3, 3), A(0.6, "lat_1", -50, 50)})));
  // Other map projections.
  keys.push_back(plain("nzmg"));
  keys.push_back(Key{"tpeqd", two_points(), [](const Set& s) {
                       return std::pair{(s.angle_or("lon_1", 0) + s.angle_or("lon_2", 0)) / 2,
                                        (s.angle_or("lat_1", 0) + s.angle_or("lat_2", 0)) / 2};
                     }});
  keys.push_back(Key{"chamb",
                     [](Dice& d, Set& s) {
                       const double lat = d.uniform(-50, 50), lon = d.uniform(-150, 150);
                       s.params.push_back(angle(d, "lat_1", lat + 5, lat + 10));
                       s.params.push_back(angle(d, "lon_1", lon - 10, lon - 5));
                       s.params.push_back(angle(d, "lat_2", lat + 5, lat + 10));
                       s.params.push_back(angle(d, "lon_2", lon + 5, lon + 10));
                       s.params.push_back(angle(d, "lat_3", lat - 10, lat - 5));
                       s.params.push_back(angle(d, "lon_3", lon - 3, lon + 3));
                     },
                     [](const Set& s) {
                       return std::pair{(s.angle_or("lon_1", 0) + s.angle_or("lon_2", 0) + s.angle_or("lon_3", 0)) / 3,
                                        (s.angle_or("lat_1", 0) + s.angle_or("lat_2", 0) + s.angle_or("lat_3", 0)) / 3};
                     }});
  keys.push_back(with("labrd", opts({A(0.7, "azi", 0, 40)})));
  keys.push_back(Key{"ob_tran", add_ob_tran, origin});
  keys.push_back(plain("gstmerc"));
  keys.push_back(with("spilhaus", [](Dice& d, Set& s) {
    static const std::vector<std::string> kAzimuths = {"azi", "azimuth", "o_alpha"};
    if (d.chance(0.5)) s.params.push_back(angle(d, d.pick(kAzimuths), -60, 60));
    maybe(d, s, 0.4, number(d, "rot", -90, 90, 3));
  }));
  for (const char* k : {"goode", "igh", "igh_o", "imoll", "imoll_o"}) keys.push_back(plain(k));
  keys.push_back(with("imw_p", opts({A(1, "lat_1", 10, 30), A(1, "lat_2", 35, 60), A(0.4, "lon_1", -10, 10)})));
  for (const char* k : {"larr", "lask", "bacon", "apian", "ortel", "nicol", "gins8", "august", "calcofi",
                        "bertin1953"})
    keys.push_back(plain(k));
  // Their formulas lose digits near the equator, where the last bit of an
  // angle moves a point by metres: the points lie away from it.
  for (const char* k : {"vandg", "vandg2", "vandg3", "vandg4"})
    keys.push_back(Key{k, none(), [](const Set& s) { return std::pair{s.angle_or("lon_0", 0) + 15, 35.0}; }});
  // Modified stereographics.
  keys.push_back(Key{"mil_os", none(), [](const Set&) { return std::pair{20.0, 18.0}; }});
  keys.push_back(Key{"lee_os", none(), [](const Set&) { return std::pair{-165.0, -10.0}; }});
  keys.push_back(Key{"gs48", none(), [](const Set&) { return std::pair{-96.0, 39.0}; }});
  keys.push_back(Key{"alsk", none(), [](const Set&) { return std::pair{-152.0, 64.0}; }});
  keys.push_back(Key{"gs50", none(), [](const Set&) { return std::pair{-120.0, 45.0}; }});
  // Polyhedral.
  keys.push_back(with("s2", opts({T(0.7, "UVtoST", {"linear", "quadratic", "tangent", "none"})})));
  keys.push_back(plain("qsc"));
  keys.push_back(with("isea", opts({T(0.3, "orient", {"isea", "pole"}), A(0.3, "azi", -30, 30)})));
  keys.push_back(with("healpix", opts({N(0.5, "rot_xy", -45, 45, 3)})));
  keys.push_back(with("rhealpix", opts({I(0.6, "north_square", 0, 3), I(0.6, "south_square", 0, 3)})));
  keys.push_back(with("airocean", opts({T(0.5, "orient", {"horizontal", "vertical"})})));
  // Pseudocylindrical.
  for (const char* k : {"moll", "sinu", "eck1", "eck2", "eck3", "wag6", "kav7", "eck4", "eck5", "eck6", "wag2", "wag4",
                        "wag5", "wag1", "kav5", "fouc", "nell", "robin", "putp1", "weren", "boggs", "collg", "crast",
                        "denoy", "fahey", "mbt_s", "putp2", "putp3", "putp5", "putp6", "hatano", "mbtfpp", "mbtfpq",
                        "nell_h", "mbtfps", "putp3p", "putp4p", "putp5p", "putp6p", "eqearth", "qua_aut", "foucaut",
                        "mbt_fps", "natearth", "natearth2"})
    keys.push_back(plain(k));
  keys.push_back(with("oea", opts({N(1, "m", 1, 3, 2), N(1, "n", 1, 3, 2), A(0.5, "theta", -60, 60)})));
  keys.push_back(with("urm5", opts({N(1, "n", 0.2, 1, 3), N(0.6, "q", 0.5, 2, 3), A(0.6, "alpha", 0, 40)})));
  keys.push_back(with("urmfps", opts({N(1, "n", 0.1, 1, 3)})));
  keys.push_back(with("wag3", opts({A(0.6, "lat_ts", 0, 60)})));
  keys.push_back(with("wink1", opts({A(0.6, "lat_ts", 0, 60)})));
  keys.push_back(with("wink2", opts({A(0.6, "lat_1", 0, 60)})));
  keys.push_back(with("loxim", opts({A(0.7, "lat_1", 10, 60)})));
  keys.push_back(with("fouc_s", opts({N(0.7, "n", 0, 1, 3)})));
  keys.push_back(with("gn_sinu", opts({N(1, "m", 0.1, 2, 3), N(1, "n", 0.5, 3, 3)})));
  keys.push_back(plain("foucaut_s"));
  // Satellite tracking.
  keys.push_back(with("som", opts({A(1, "inc_angle", 95, 100), N(1, "ps_rev", 0.06, 0.07, 6), A(1, "asc_lon", 0, 180)})));
  keys.push_back(with("lsat", opts({I(1, "lsat", 1, 5), I(1, "path", 1, 233)})));
  keys.push_back(with("misrsom", opts({I(1, "path", 1, 233)})));
  keys.push_back(Key{"sch",
                     opts({A(1, "plat_0", -60, 60), A(1, "plon_0", -170, 170), A(1, "phdg_0", -180, 180),
                           N(0.5, "h_0", 0, 1000, 2)}),
                     [](const Set& s) { return std::pair{s.angle_or("plon_0", 0), s.angle_or("plat_0", 0)}; }});
  return keys;
}

// Projections that an oblique transformation takes inside, with what they read.
std::vector<Key> keys_for_inner() {
  std::vector<Key> out;
  for (Key& k : all_keys()) {
    static const std::set<std::string> kInner = {"merc", "tmerc", "eqc", "cass", "moll", "sinu", "robin", "aeqd",
                                                 "ortho", "lcc", "cea", "eck4", "wintri", "gnom", "laea", "mill",
                                                 "poly", "bonne", "hammer", "wag3", "urmfps", "gn_sinu", "lagrng",
                                                 "peirce_q", "airy"};
    if (kInner.count(k.name)) out.push_back(std::move(k));
  }
  return out;
}

// ---- the relations ----------------------------------------------------------------

struct Probe {
  Crs base;                 // the geographic CRS the points are given in
  std::vector<std::array<double, 3>> points;  // degrees, degrees, metres
  std::vector<std::array<double, 3>> expected;
  double unit = 1.0;        // metres per unit of the CRS
};

std::optional<Crs> base_of(const Crs& crs) {
  const auto* p = crs.get_if<ProjectedCrs>();
  if (p == nullptr) return std::nullopt;
  return Crs(p->base_crs);
}

std::optional<std::array<double, 3>> run(const Transformation& t, const std::array<double, 3>& p) {
  auto r = t.transform({p[0] * kDeg, p[1] * kDeg, p[2], HUGE_VAL});
  if (!r || !std::isfinite((*r)[0]) || !std::isfinite((*r)[1]) || !std::isfinite((*r)[2])) return std::nullopt;
  return std::array<double, 3>{(*r)[0], (*r)[1], (*r)[2]};
}

// The points the CRS projects, near its centre; nothing when it builds no
// operation or projects none of them.
std::optional<Probe> probe(const Crs& crs, std::pair<double, double> centre) {
  auto base = base_of(crs);
  if (!base) return std::nullopt;
  auto op = create_operation(*base, crs);
  if (!op) return std::nullopt;
  Probe pr{*base, {}, {}, std::get<ProjectedCrs>(crs.value).cs.axes.at(0).unit.factor};
  const auto [lon, lat] = centre;
  // Off the central meridian and the origin's parallel, where a few
  // projections switch formulas and a rounding in the last bit of an angle
  // could choose the other one.
  const double offsets[][2] = {{0.13, 0.07}, {-0.21, 0.11}, {0.17, -0.19}, {-0.09, -0.23}, {0.31, 0.29}};
  for (const auto& o : offsets) {
    const std::array<double, 3> p{lon + o[0], std::clamp(lat + o[1], -89.9, 89.9), 50.0};
    if (auto r = run(*op, p)) {
      pr.points.push_back(p);
      pr.expected.push_back(*r);
    }
  }
  if (pr.points.empty()) return std::nullopt;
  return pr;
}

enum class Form { Wkt2019, Wkt2015, Wkt1, Proj };
constexpr Form kForms[] = {Form::Wkt2019, Form::Wkt2015, Form::Wkt1, Form::Proj};

const char* name_of(Form f) {
  switch (f) {
    case Form::Wkt2019: return "WKT2:2019";
    case Form::Wkt2015: return "WKT2:2015";
    case Form::Wkt1: return "WKT1";
    case Form::Proj: return "PROJ string";
  }
  return "";
}

// Written and read back in one form.
ProjResult<Crs> read_back(const Crs& crs, Form f) {
  if (f == Form::Proj) {
    const std::string text = TRY(crs.to_proj_string());
    return Crs::from_proj_string(text);
  }
  const std::string text = TRY(crs.to_wkt(f == Form::Wkt2019 ? 0 : f == Form::Wkt2015 ? 1 : 2));
  return Crs::from_wkt(text);
}

// What is wrong with the read-back in that form; empty when nothing is.
std::string check(const Crs& crs, const Probe& pr, Form f) {
  auto back = read_back(crs, f);
  if (!back) return "does not read back: " + back.error().message();
  if (!(back->is_equivalent(crs) && crs.is_equivalent(*back))) return "reads back unequal";
  auto op = create_operation(pr.base, *back);
  if (!op) return "builds no operation: " + op.error().message();
  for (std::size_t i = 0; i < pr.points.size(); ++i) {
    const auto r = run(*op, pr.points[i]);
    if (!r) return "fails at a point the CRS projects";
    double worst = 0;
    for (int j = 0; j < 3; ++j) worst = std::max(worst, std::fabs((*r)[j] - pr.expected[i][j]));
    if (!(worst * std::max(pr.unit, 1.0) <= 1e-3)) {
      std::ostringstream s;
      s.precision(12);
      s << "moves a point by " << worst << " units: (" << pr.expected[i][0] << ", " << pr.expected[i][1] << ", "
        << pr.expected[i][2] << ") becomes (" << (*r)[0] << ", " << (*r)[1] << ", " << (*r)[2] << ")";
      return s.str();
    }
  }
  return {};
}

// The parameters without which the failing relation holds.
std::vector<std::string> culprits(const Key& key, const Set& set, Form f) {
  std::vector<std::string> out;
  for (std::size_t i = 1; i < set.params.size(); ++i) {
    Set fewer = set;
    fewer.params.erase(fewer.params.begin() + static_cast<std::ptrdiff_t>(i));
    auto crs = Crs::from_proj_string(fewer.text());
    if (!crs) continue;
    auto pr = probe(*crs, key.centre(fewer));
    if (pr && check(*crs, *pr, f).empty()) out.push_back(set.params[i].key);
  }
  return out;
}

TEST(ProjectionReadBack, EveryKeyAndParameterReadsBackAsItself) {
  const std::size_t sets_per_key = env_count("TERVANE_READBACK_SETS", 60);
  const std::uint64_t seed = env_count("TERVANE_READBACK_SEED", 48);
  const std::size_t shown = env_count("TERVANE_READBACK_SHOW", 40);
  const std::vector<Key> keys = all_keys();
  EXPECT_EQ(keys.size(), 159u);

  Dice dice(seed);
  Dice strays(seed + 1);
  std::size_t accepted = 0, drawn = 0, points = 0, failures = 0;
  std::string short_keys;
  // key -> form -> parameters found to cause a failure
  std::map<std::string, std::map<std::string, std::set<std::string>>> found;
  for (const Key& key : keys) {
    std::size_t got = 0;
    for (std::size_t attempt = 0; got < sets_per_key && attempt < sets_per_key * 25; ++attempt) {
      Set set;
      set.params.push_back({"proj", key.name, 0});
      key.specific(dice, set);
      add_common(dice, set);
      add_stray(strays, set);
      ++drawn;
      auto crs = Crs::from_proj_string(set.text());
      if (!crs) continue;
      auto pr = probe(*crs, key.centre(set));
      if (!pr) continue;
      ++got;
      points += pr->points.size();
      for (Form f : kForms) {
        const std::string wrong = check(*crs, *pr, f);
        if (wrong.empty()) continue;
        ++failures;
        auto& causes = found[key.name][name_of(f)];
        const std::vector<std::string> c = culprits(key, set, f);
        causes.insert(c.begin(), c.end());
        if (c.empty()) causes.insert("(together)");
        if (failures <= shown) ADD_FAILURE() << name_of(f) << " of " << set.text() << ": " << wrong;
      }
    }
    EXPECT_GT(got, 0u) << key.name << " accepted no parameter set";
    if (got < sets_per_key) short_keys += " " + key.name + " (" + std::to_string(got) + ")";
    accepted += got;
  }
  std::ostringstream summary;
  summary << keys.size() << " keys, " << accepted << " parameter sets (" << drawn << " drawn), " << points
          << " points, seed " << seed << "; " << failures << " failing read-backs";
  if (!short_keys.empty()) summary << "\n  keys with fewer sets:" << short_keys;
  for (const auto& [key, forms] : found) {
    summary << "\n  " << key << ":";
    for (const auto& [form, causes] : forms) {
      summary << " " << form << " {";
      bool first = true;
      for (const auto& c : causes) {
        summary << (first ? "" : ", ") << c;
        first = false;
      }
      summary << "}";
    }
  }
  std::cout << summary.str() << "\n";
  EXPECT_EQ(failures, 0u) << summary.str();
}

}  // namespace
