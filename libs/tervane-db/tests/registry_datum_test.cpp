// Which registry datum the datum of a CRS value is: by its identifiers, by
// the names the dataset gives a datum, by a PROJ datum identifier; on the
// datum's figure. And every registry CRS is on its own datum.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "registry_fixture.hpp"
#include "tervane_crs/factory.hpp"

namespace tervane_db {
namespace {

using tervane_crs::GeodeticReferenceFrame;
using tervane_crs::Identifier;

class RegistryDatum : public RegistryFixture {};

GeodeticReferenceFrame frame(std::string name, double a, double rf, double meridian_deg = 0.0) {
  GeodeticReferenceFrame f;
  f.name = std::move(name);
  f.ellipsoid = *tervane_core::Ellipsoid::from_a_rf(a, rf);
  f.prime_meridian.longitude = meridian_deg * 0.017453292519943295;
  return f;
}

constexpr double kAiryA = 6377563.396, kAiryRf = 299.3249646;
constexpr double kIntlA = 6378388.0, kIntlRf = 297.0;
constexpr double kBesselA = 6377397.155, kBesselRf = 299.1528128;
constexpr double kGrs80A = 6378137.0, kGrs80Rf = 298.257222101;

TEST_F(RegistryDatum, ByNameIdentifierAndFigure) {
  const auto airy = [](std::string name) { return frame(std::move(name), kAiryA, kAiryRf); };
  const struct {
    const char* what;
    GeodeticReferenceFrame frame;
    std::optional<std::string> crs_code;
    std::optional<std::string> datum;
  } cases[] = {
      {"its name", airy("Ordnance Survey of Great Britain 1936"), std::nullopt, "6277"},
      {"a former name", airy("OSGB 1936"), std::nullopt, "6277"},
      {"an abbreviation", airy("OSGB36"), std::nullopt, "6277"},
      {"as WKT1 writers spell it", airy("OSGB_1936"), std::nullopt, "6277"},
      {"after a D_", airy("D_OSGB_1936"), std::nullopt, "6277"},
      {"in other letters", airy("ordnance_survey_of_great_britain_1936"), std::nullopt, "6277"},
      {"on another ellipsoid", frame("OSGB_1936", kIntlA, kIntlRf), std::nullopt, std::nullopt},
      {"a name the registry gives no datum", airy("Unknown"), std::nullopt, std::nullopt},
      {"the datum of the CRS's code", airy("OSGB"), "27700", "6277"},
      {"the code's datum on another ellipsoid", frame("x", kIntlA, kIntlRf), "27700", std::nullopt},
      // The former name of one realization, which the three realizations
      // share as their spelling with accents: the former name decides, and
      // the spelling alone (with accents, or as WKT1 writes them) names none.
      {"RGF93", frame("Reseau_Geodesique_Francais_1993", kGrs80A, kGrs80Rf), std::nullopt, "6171"},
      {"RGF93 with accents", frame("R\xc3\xa9seau G\xc3\xa9od\xc3\xa9sique Fran\xc3\xa7" "ais 1993", kGrs80A,
                                   kGrs80Rf),
       std::nullopt, "6171"},
      {"accents as WKT1 writes them", frame("R_seau_G_od_sique_Fran_ais_1993", kGrs80A, kGrs80Rf), std::nullopt,
       std::nullopt},
      {"an ensemble by its former name", frame("European_Terrestrial_Reference_System_1989", kGrs80A, kGrs80Rf),
       std::nullopt, "6258"},
      // An abbreviation of EPSG's before a country's name, and before an
      // alias of another datum.
      {"NAD83", frame("NAD83", kGrs80A, kGrs80Rf), std::nullopt, "6269"},
      {"ETRS89", frame("ETRS89", kGrs80A, kGrs80Rf), std::nullopt, "6258"},
      // A name that two datums of one figure have alike names neither.
      {"an alias of two datums", frame("Graciosa", kIntlA, kIntlRf), std::nullopt, std::nullopt},
      {"on another meridian", frame("Nouvelle_Triangulation_Francaise_Paris", 6378249.2, 293.4660212936269),
       std::nullopt, std::nullopt},
      {"on its meridian", frame("Nouvelle_Triangulation_Francaise_Paris", 6378249.2, 293.4660212936269, 2.33722917),
       std::nullopt, "6807"},
      {"the tools' name of WGS 72", frame("WGS_1972", 6378135.0, 298.26), std::nullopt, "6322"},
      // A "+" spelt as an underscore; the name it leaves stays the datum
      // whose name it is.
      {"a + as an underscore", frame("Dart_26_Intermediate_Reference_Frame", kGrs80A, kGrs80Rf), std::nullopt,
       "1460"},
      {"a + as written", frame("Dart+26 Intermediate Reference Frame", kGrs80A, kGrs80Rf), std::nullopt, "1460"},
      {"CH1903+", frame("CH1903+", kBesselA, kBesselRf), std::nullopt, "6150"},
      {"CH1903 with a + as an underscore", frame("CH1903_", kBesselA, kBesselRf), std::nullopt, "6149"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(factory().registry_datum(c.frame, c.crs_code), c.datum) << c.what;
}

TEST_F(RegistryDatum, IdentifiersDecideUnlessTheNameContradictsThem) {
  GeodeticReferenceFrame f = frame("Deutsches_Hauptdreiecksnetz", kBesselA, kBesselRf);
  EXPECT_EQ(factory().registry_datum(f, std::nullopt), "6314");
  // The datum's own identifier before the CRS's.
  f.name = "some name";
  f.identifier = Identifier{"EPSG", "6312"};
  EXPECT_EQ(factory().registry_datum(f, "4314"), "6312");
  // An identifier of a datum of another figure counts for nothing.
  f.identifier = Identifier{"EPSG", "6277"};
  EXPECT_EQ(factory().registry_datum(f, "4314"), "6314");
  // A name of another datum than the identified one: neither.
  f.name = "Militar-Geographische_Institut";
  f.identifier = Identifier{"EPSG", "6314"};
  EXPECT_EQ(factory().registry_datum(f, std::nullopt), std::nullopt);
  // A CRS written about another meridian is on its code's datum all the same.
  GeodeticReferenceFrame paris = frame("European Terrestrial Reference System 1989 ensemble", kGrs80A, kGrs80Rf,
                                       2.33722917);
  EXPECT_EQ(factory().registry_datum(paris, "4936"), "6258");
  EXPECT_EQ(factory().registry_datum(paris, std::nullopt), std::nullopt);
  // Grids are no registry datum's.
  GeodeticReferenceFrame grids = frame("North_American_Datum_1927", 6378206.4, 294.978698213898);
  EXPECT_EQ(factory().registry_datum(grids, std::nullopt), "6267");
  grids.nadgrids = "@conus";
  EXPECT_EQ(factory().registry_datum(grids, std::nullopt), std::nullopt);
  // A PROJ datum identifier, on its datum's figure.
  GeodeticReferenceFrame proj = frame("Unknown", kGrs80A, kGrs80Rf);
  proj.proj_datum = "GGRS87";
  EXPECT_EQ(factory().registry_datum(proj, std::nullopt), "6121");
  proj.ellipsoid = *tervane_core::Ellipsoid::from_a_rf(kBesselA, kBesselRf);
  EXPECT_EQ(factory().registry_datum(proj, std::nullopt), std::nullopt);
}

// Every CRS of the registry, as the registry builds it, is on its own
// datum: it keeps its code in the registry's terms.
TEST_F(RegistryDatum, EveryRegistryCrsIsOnItsOwnDatum) {
  std::string misses;
  std::size_t checked = 0;
#ifdef TERVANE_SANITIZED
  const std::size_t step = 23;
#else
  const std::size_t step = 1;
#endif
  for (const char* table : {"geodetic_crs", "projected_crs"}) {
    for (const std::string& code : codes(table, "", step)) {
      const auto crs = factory().build_crs("EPSG", code);
      if (!crs) continue;
      ++checked;
      const tervane_crs::GeodeticReferenceFrame* f = crs->geodetic_frame();
      if (f == nullptr || factory().registry_datum(*f, code) != factory().crs_datum_code(code)) misses += code + " ";
      const std::optional<tervane_crs::Crs> resolved = tervane_crs::in_registry_terms(*crs, factory());
      const tervane_crs::Crs& in_terms = resolved ? *resolved : *crs;
      if (!in_terms.identifier() || in_terms.identifier()->code != code) misses += code + "(code) ";
    }
  }
  EXPECT_GT(checked * step, 5000u);  // of some 6 500 CRSs
  EXPECT_EQ(misses, "");
}

}  // namespace
}  // namespace tervane_db
