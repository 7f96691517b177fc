// Airocean: the globe on the faces of an icosahedron in a fixed orientation,
// unfolded into one flat net of 23 triangles (18 whole faces, one face cut in
// two and one cut in three). A point is projected from the centre of the
// globe onto its face's plane and carried rigidly into the net.

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "polyhedra/polyhedra.hpp"
#include "tervane_projections/projection.hpp"

namespace tervane_projections::airocean {

namespace {

// Must equal the number of rows in kFaceDefs; every per-face array of the class has this length.
constexpr int kFaces = 23;
constexpr double kNetHeight = 5.78304223331047;  // 11 lattice rows

// Serves both for points in space and for net vertices, whose z is then the homogeneous 1 and not
// a height.
struct Vec3 {
  double x;
  double y;
  double z;
};

Vec3 operator+(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vec3 operator-(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec3 operator-(Vec3 a) { return {-a.x, -a.y, -a.z}; }
Vec3 operator/(Vec3 a, double s) { return {a.x / s, a.y / s, a.z / s}; }
double dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vec3 cross(Vec3 a, Vec3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
Vec3 unit(Vec3 a) { return a / std::sqrt(dot(a, a)); }

// The order of the vertices carries meaning: clockwise seen from outside, which fixes the normals
// and the signs of the containment tests.
struct Tri {
  Vec3 p1;
  Vec3 p2;
  Vec3 p3;
};

using Mat4 = std::array<double, 16>;  // row-major

// The product applies b first and then a.
Mat4 mat4_mul(const Mat4& a, const Mat4& b) {
  Mat4 r{};
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) {
      double s = 0;
      for (int k = 0; k < 4; ++k) s += a[i * 4 + k] * b[k * 4 + j];
      r[i * 4 + j] = s;
    }
  }
  return r;
}

// The icosahedron's vertices P0 to P11 and the two cut points P12, P13.
std::array<Vec3, 14> ico_points() {
  std::array<Vec3, 14> p{};
  p[0] = {0.42015242670871, 0.07814524940278296, 0.9040825506150193};
  p[1] = {0.5188367303273644, 0.8354203803782358, 0.18133183755726245};
  p[2] = {0.9950094394362416, -0.09134779527642793, 0.040147175877166645};
  p[3] = {-0.4146822253203352, 0.6559624054348008, 0.6306758078914754};
  p[4] = {-0.5154559599440418, -0.381716898287133, 0.7672009925177475};
  p[5] = {0.3557814025329447, -0.8435800024661781, 0.40223422660292557};
  // The other six vertices are the antipodes of the first six.
  p[6] = -p[4];
  p[7] = -p[5];
  p[8] = -p[2];
  p[9] = -p[1];
  p[10] = -p[3];
  p[11] = -p[0];
  // The cut points stay in the plane of their face, not on the sphere, so the pieces of a cut face
  // share its plane: P12 halves the edge P7 P11, P13 is the centroid of P3 P7 P8.
  p[12] = (p[7] + p[11]) / 2;
  p[13] = (p[3] + p[7] + p[8]) / 3;
  return p;
}

// Each triangle: three point numbers and the lattice numbers (a, b) of the
// matching net vertices.
struct FaceDef {
  // net[k] is the place of point p[k]. A point may have several places, since the net is cut open:
  // P6 is at (3, 9), (2, 10), (2, 0) and (1, 11).
  int p[3];
  double net[3][2];
};

// The row number is the face index in all tables, and the order settles which triangle owns a
// shared edge. In the first row P0 at (2, 6) and P1 at (2, 8) are two rows apart, 2 * 0.52573 =
// 1.05146, one edge.
constexpr FaceDef kFaceDefs[kFaces] = {
    {{0, 1, 2}, {{2, 6}, {2, 8}, {3, 7}}},
    {{0, 3, 1}, {{2, 6}, {1, 7}, {2, 8}}},
    {{0, 4, 3}, {{2, 6}, {1, 5}, {1, 7}}},
    {{0, 5, 4}, {{2, 6}, {2, 4}, {1, 5}}},
    {{0, 2, 5}, {{2, 6}, {3, 7}, {3, 5}}},
    {{2, 1, 6}, {{3, 7}, {2, 8}, {3, 9}}},
    {{6, 1, 7}, {{2, 10}, {2, 8}, {1, 9}}},
    {{7, 1, 3}, {{1, 9}, {2, 8}, {1, 7}}},
    {{4, 8, 3}, {{1, 5}, {0, 6}, {1, 7}}},
    {{4, 9, 8}, {{1, 5}, {1, 3}, {0, 4}}},
    {{4, 5, 9}, {{1, 5}, {2, 4}, {1, 3}}},
    {{9, 5, 10}, {{1, 3}, {2, 4}, {2, 2}}},
    {{10, 5, 2}, {{2, 2}, {2, 4}, {3, 3}}},
    {{6, 10, 2}, {{2, 0}, {2, 2}, {3, 1}}},
    {{11, 7, 8}, {{0, 10}, {1, 9}, {0, 8}}},
    {{11, 8, 9}, {{0, 2}, {0, 4}, {1, 3}}},
    {{11, 9, 10}, {{1, 1}, {1, 3}, {2, 2}}},
    {{11, 10, 6}, {{1, 1}, {2, 2}, {2, 0}}},
    {{7, 12, 6}, {{1, 9}, {0.5, 9.5}, {1, 11}}},
    {{11, 6, 12}, {{1, 1}, {2, 0}, {1, 0}}},
    {{8, 7, 13}, {{0, 8}, {1, 9}, {2.0 / 3, 8}}},
    {{7, 3, 13}, {{1, 9}, {1, 7}, {2.0 / 3, 8}}},
    {{8, 13, 3}, {{0, 6}, {1.0 / 3, 7}, {1, 7}}},
};

std::string vec_debug(Vec3 v) {
  FieldList f;
  f.num("x", v.x).num("y", v.y).num("z", v.z);
  return "Vec3 { " + f.str() + " }";
}
std::string tri_debug(const Tri& t) {
  return "Tri { p1: " + vec_debug(t.p1) + ", p2: " + vec_debug(t.p2) + ", p3: " + vec_debug(t.p3) + " }";
}
std::string mat_debug(const Mat4& m) {
  std::string out = "[";
  for (std::size_t i = 0; i < m.size(); ++i) {
    if (i != 0) out += ", ";
    support::append_f64_shortest(out, m[i]);
  }
  return out + "]";
}
template <class T, class F>
std::string list_debug(const std::array<T, kFaces>& items, F item) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i != 0) out += ", ";
    out += item(items[i]);
  }
  return out + "]";
}

class Airocean : public Projection<Airocean> {
 public:
  static constexpr const char* kName = "Airocean";

  // Fills the tables face by face, then turns the net if asked, and last derives the edge planes
  // from the faces in space, which the turn leaves alone.
  Airocean(bool horizontal, const Ellipsoid& el) {
    constexpr double kSx = 0.9105929973100293;  // edge 1.0514622242382672 * sqrt(3) / 2
    constexpr double kSy = 0.5257311121191336;  // edge / 2
    const auto pts = ico_points();
    for (int i = 0; i < kFaces; ++i) {
      const FaceDef& d = kFaceDefs[i];
      const Tri t{pts[d.p[0]], pts[d.p[1]], pts[d.p[2]]};
      ico_faces_[i] = t;
      // Serves fwd as a point known to lie in the face's plane.
      ico_centers_[i] = (t.p1 + t.p2 + t.p3) / 3;
      // With clockwise vertices, p3 - p1 has to come first in the product for the normal to point
      // outward.
      const Vec3 n = unit(cross(t.p3 - t.p1, t.p2 - t.p1));
      ico_normals_[i] = n;
      const Tri net{{d.net[0][0] * kSx, d.net[0][1] * kSy, 1},
                    {d.net[1][0] * kSx, d.net[1][1] * kSy, 1},
                    {d.net[2][0] * kSx, d.net[2][1] * kSy, 1}};
      air_faces_[i] = net;

      // The rigid motion taking the net frame (u along q1->q2, v = z x u, z)
      // onto the face frame (u' along p1->p2, v' = n x u', n); both
      // triangles run clockwise seen from their outside, so the third
      // vertices agree as well.
      const Vec3 u = unit(Vec3{net.p2.x - net.p1.x, net.p2.y - net.p1.y, 0});
      const Vec3 v{-u.y, u.x, 0};
      const Vec3 us = unit(t.p2 - t.p1);
      const Vec3 vs = cross(n, us);
      double r[3][3];
      const double uu[3] = {us.x, us.y, us.z};
      const double vv[3] = {vs.x, vs.y, vs.z};
      const double nn[3] = {n.x, n.y, n.z};
      for (int row = 0; row < 3; ++row) {
        // The rotation is us u^T + vs v^T + n z^T. As u and v have no z part, the third column is
        // n alone.
        r[row][0] = uu[row] * u.x + vv[row] * v.x;
        r[row][1] = uu[row] * u.y + vv[row] * v.y;
        r[row][2] = nn[row];
      }
      const double q1[3] = {net.p1.x, net.p1.y, 0};
      const double p1[3] = {t.p1.x, t.p1.y, t.p1.z};
      double tr[3];
      for (int row = 0; row < 3; ++row) {
        // Chosen so that the net vertex q1 lands exactly on p1.
        tr[row] = p1[row] - (r[row][0] * q1[0] + r[row][1] * q1[1] + r[row][2] * q1[2]);
      }
      Mat4 to_space{};
      Mat4 to_net{};
      for (int row = 0; row < 3; ++row) {
        for (int col = 0; col < 3; ++col) {
          to_space[row * 4 + col] = r[row][col];
          // The inverse of a rotation is its transpose, and the inverse translation is -R^T tr, so
          // no general matrix inversion is needed.
          to_net[row * 4 + col] = r[col][row];
        }
        to_space[row * 4 + 3] = tr[row];
        to_net[row * 4 + 3] = -(r[0][row] * tr[0] + r[1][row] * tr[1] + r[2][row] * tr[2]);
      }
      to_space[15] = 1;
      to_net[15] = 1;
      air_ico_[i] = to_space;
      ico_air_[i] = to_net;
    }
    if (horizontal) {
      // A quarter turn counterclockwise, (x, y) to (H - y, x) with H the net height: (1.821,
      // 3.154) goes to (2.629, 1.821). It is a rotation, not a mirroring, so the triangles stay
      // clockwise and the tests of inv still hold.
      const Mat4 h{0, -1, 0, kNetHeight, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
      const Mat4 h_inv{0, 1, 0, 0, -1, 0, 0, kNetHeight, 0, 0, 1, 0, 0, 0, 0, 1};
      for (int i = 0; i < kFaces; ++i) {
        for (Vec3* q : {&air_faces_[i].p1, &air_faces_[i].p2, &air_faces_[i].p3}) {
          *q = {kNetHeight - q->y, q->x, 1};
        }
        // The turn comes last on the way to the net and its inverse first on the way back; the
        // vertices, ico_air_ and air_ico_ must all be turned together.
        ico_air_[i] = mat4_mul(h, ico_air_[i]);
        air_ico_[i] = mat4_mul(air_ico_[i], h_inv);
      }
    }
    for (int i = 0; i < kFaces; ++i) {
      const Tri& t = ico_faces_[i];
      edge_planes_[i] = {cross(t.p2, t.p3), cross(t.p3, t.p1), cross(t.p1, t.p2)};
    }
    has_ellipsoid_ = el.es != 0.0;
    // The semi-minor axis for a semi-major axis of 1.
    b_ = has_ellipsoid_ ? std::sqrt(1 - el.es) : 1.0;
    one_minus_f_squared_ = b_ * b_;
  }

  ProjResult<Xy> fwd(double lam, double phi) const {
    // Geodetic to geocentric latitude, as the faces are seen from the globe's centre. With es =
    // 0.0067, 45 degrees becomes about 44.81.
    if (has_ellipsoid_) phi = std::atan(one_minus_f_squared_ * std::tan(phi));
    Vec3 p{std::cos(phi) * std::cos(lam), std::cos(phi) * std::sin(lam), std::sin(phi)};
    // Points on a shared edge go to the lower-numbered triangle.
    for (int i = 0; i < kFaces; ++i) {
      const EdgePlanes& e = edge_planes_[i];
      // A point is inside when it lies on the inner side of all three planes through the centre
      // and an edge. Written as a negation so that NaN matches no face and reaches the failure
      // below.
      if (!(dot(p, e.a) <= 0 && dot(p, e.b) <= 0 && dot(p, e.c) <= 0)) continue;
      const Vec3 n = ico_normals_[i];
      const double bn = dot(n, p);
      if (std::fabs(bn) >= 1e-15) {
        // Scales p along its ray onto the face's plane, to p (n . c) / (n . p). At a vertex k is 0
        // and p stays; at the middle of a whole face n . p is 1 and p shrinks to about 0.795.
        const double k = 1 - dot(n, ico_centers_[i]) / bn;
        p = p - Vec3{k * p.x, k * p.y, k * p.z};
      }
      const Mat4& m = ico_air_[i];
      // The third coordinate is dropped: the motion brings the face's plane to z = 0.
      return Xy{m[3] + (m[0] * p.x + m[1] * p.y + m[2] * p.z), m[7] + (m[4] * p.x + m[5] * p.y + m[6] * p.z)};
    }
    return fail(ProjError::OutsideProjectionDomain);
  }

  ProjResult<Xy> inv(double x, double y) const {
    // det[Q, a, b] with Q = (x, y, 1) and homogeneous net vertices a, b.
    const auto det = [x, y](const Vec3& a, const Vec3& b) {
      return x * (a.y - b.y) - y * (a.x - b.x) + (a.x * b.y - b.x * a.y);
    };
    for (int i = 0; i < kFaces; ++i) {
      const Tri& q = air_faces_[i];
      // The same sign rule as in fwd, on the clockwise net triangles; a shared edge again goes to
      // the lower number.
      if (!(det(q.p2, q.p3) <= 0 && det(q.p3, q.p1) <= 0 && det(q.p1, q.p2) <= 0)) continue;
      const Mat4& m = air_ico_[i];
      // The z column is left out because a net point has z = 0.
      const double px = m[3] + (x * m[0] + y * m[1]);
      const double py = m[7] + (x * m[4] + y * m[5]);
      const double pz = m[11] + (x * m[8] + y * m[9]);
      // The point lies on the flat face, inside the sphere, so it is divided by its length to give
      // a direction.
      const double r = std::sqrt(px * px + py * py + pz * pz);
      if (r < 1e-15) return fail(ProjError::InvalidCoordinate);
      double phi = std::asin(std::clamp(pz / r, -1.0, 1.0));
      const double lam = std::atan2(py / r, px / r);
      if (has_ellipsoid_) {
        const double t = std::tan(std::fabs(phi));
        const double a = std::sqrt(t * t + b_ * b_);
        if (std::fabs(a) >= 1e-15) {
          const double ba = b_ / a;
          const double c = 1 - ba * ba;
          if (c >= 0) {
            // Geocentric back to geodetic: sqrt(c) is t / a and b_ * ba is b_^2 / a, so the
            // quotient is t / b_^2, which undoes the factor applied in fwd.
            const double g = std::atan(std::sqrt(c) / (b_ * ba));
            // The sign was removed by fabs above and is put back here.
            phi = phi < 0 ? -g : g;
          }
        }
      }
      return Xy{lam, phi};
    }
    // Reached by points in the gaps of the net or outside it.
    return fail(ProjError::OutsideProjectionDomain);
  }

  // edge_planes_ is not printed; it follows from ico_faces.
  std::string fields() const {
    FieldList f;
    f.raw("ico_faces", list_debug(ico_faces_, tri_debug));
    f.raw("ico_centers", list_debug(ico_centers_, vec_debug));
    f.raw("ico_normals", list_debug(ico_normals_, vec_debug));
    f.raw("air_faces", list_debug(air_faces_, tri_debug));
    f.raw("ico_air", list_debug(ico_air_, mat_debug));
    f.raw("air_ico", list_debug(air_ico_, mat_debug));
    f.flag("has_ellipsoid", has_ellipsoid_);
    f.num("one_minus_f_squared", one_minus_f_squared_).num("b", b_);
    return f.str();
  }

 private:
  // The cross products p2 x p3, p3 x p1, p1 x p2 of a face, whose dot
  // products with a point decide whether the face contains it.
  struct EdgePlanes {
    // These are left unnormalised, since only the signs of the dot products are used.
    Vec3 a;
    Vec3 b;
    Vec3 c;
  };

  std::array<Tri, kFaces> ico_faces_{};
  std::array<Vec3, kFaces> ico_centers_{};
  std::array<Vec3, kFaces> ico_normals_{};
  std::array<Tri, kFaces> air_faces_{};
  // Space to net; air_ico_ below is its inverse for the same face.
  std::array<Mat4, kFaces> ico_air_{};
  std::array<Mat4, kFaces> air_ico_{};
  bool has_ellipsoid_ = false;
  double one_minus_f_squared_ = 1;
  double b_ = 1;
  std::array<EdgePlanes, kFaces> edge_planes_{};
};

}  // namespace

// An absent orient, or a value other than "horizontal", gives the upright net and no error.
ProjResult<ProjBuild> new_(const ProjBuildContext& ctx) {
  const bool horizontal = ctx.params.get_str("orient").value_or("") == "horizontal";
  return ProjBuild::make<Airocean>(horizontal, ctx.ellipsoid);
}

}  // namespace tervane_projections::airocean
