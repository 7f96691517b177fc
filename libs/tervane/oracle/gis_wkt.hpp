#pragma once
// WKT texts of EPSG CRSs as GIS data carries them (shapefile .prj files,
// spatial databases' srtext), written from the EPSG dataset by this test
// code alone: its only inputs are the dataset (oracle::Dataset) and the
// tables of gis_wkt.cpp, which give the WKT1 names GIS tools use for
// projection methods, parameters and units. It shares nothing with the
// library's WKT writer or its name tables, so that the library's WKT reader
// and CRS identification can be checked against it.
//
// Numbers: a value the dataset gives in the unit written is written in the
// shortest form that reads back to it; a converted value (another unit,
// sexagesimal DMS, a derived inverse flattening) is rounded to 15
// significant digits first, the precision of the dataset's own figures;
// unit factors have 16 significant digits as GIS tools write them
// ("degree",0.0174532925199433; "grad",0.01570796326794897). Integers have
// no fraction in the OGC style and ".0" in the Esri style.
//
// Names: CRS names are the dataset's. The DATUM name is the WKT1 spelling
// (wkt1_spelling) of, in order of preference: the tools' fixed form of the
// WGS datums ("WGS_1984", "WGS_1972"); for a datum ensemble, its alias that
// is its name without " ensemble" (the name it had before it became an
// ensemble); an alias whose remarks say EPSG used it before (GIS data
// written before a rename carries it: 6277 "OSGB_1936", 6171
// "Reseau_Geodesique_Francais_1993"); else the current name.
//
// Axes: WKT1 writes an axis direction as its first word, as GIS tools do:
// the polar axes "North along 90°E" / "North along 0°E" of 3031 become
// AXIS["Easting",NORTH],AXIS["Northing",NORTH]; such a text does not say the
// meridians (the projection does). WKT2 writes them with MERIDIAN[...].

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dataset.hpp"

namespace oracle::gis {

// Ogc: the WKT1 of open-source GIS tools (OGC names, AUTHORITY, AXIS,
// TOWGS84). Esri: the WKT1 naming of the most common desktop GIS (GCS_/D_
// prefixes, its own projection and parameter names in its own order, no
// AUTHORITY, AXIS or TOWGS84).
enum class Style { Ogc, Esri };

struct Wkt1Options {
  Style style = Style::Ogc;
  // AUTHORITY["EPSG","n"] on the CRS, GEOGCS, DATUM, SPHEROID, PRIMEM and
  // UNITs (Ogc only).
  bool authority = true;
  // TOWGS84[...] inside DATUM when the dataset has exactly one usable
  // Helmert transformation between the CRS's geographic 2D base and EPSG:4326
  // (Ogc only; see Text).
  bool towgs84 = true;
  // AXIS elements in the dataset's order (Ogc only): a geographic CRS's in
  // its GEOGCS, a projected CRS's in its PROJCS (none in its GEOGCS, as GIS
  // tools write it).
  bool axis = true;
  // PRIMEM's longitude in degrees whatever the GEOGCS unit, as GIS tools
  // write it; false: in the GEOGCS's angular unit (both styles).
  bool meridian_in_degrees = true;
};

struct Text {
  std::string wkt;
  int code = 0;
  std::string datum;  // the DATUM name as written
  // TOWGS84: the dataset operation whose values it carries, and the values
  // as written (position-vector convention: dx, dy, dz in metres, rx, ry, rz
  // in arc-seconds, ds in ppm; towgs84_count of them used: 0, 3 or 7).
  std::optional<int> towgs84_operation;
  std::array<double, 7> towgs84{};
  int towgs84_count = 0;
};

// The WKT1 of a current geographic 2D or projected EPSG CRS, or none with
// the reason in `why` ("deprecated", "kind ... not covered", "method without
// a WKT1 name: ...", "unit without factor: ...", ...).
std::optional<Text> wkt1(const Dataset& ds, int code, const Wkt1Options& options, std::string* why = nullptr);

// Its WKT2:2019 text: GEOGCRS or PROJCRS with DATUM (ENSEMBLE for datum
// ensembles, with members and accuracy), PRIMEM in the dataset's unit,
// CONVERSION with the dataset's method and parameter names and values in
// their units (sexagesimal DMS values in degrees), the dataset's CS and
// axes. `identifiers` adds ID["EPSG",n] on the CRS, its base, datum or
// ensemble and members, ellipsoid, prime meridian, conversion, method and
// parameters, and the CRS's USAGE elements; false leaves all of them out.
std::optional<std::string> wkt2(const Dataset& ds, int code, bool identifiers, std::string* why = nullptr);

// Every name the dataset gives the datum: its current name, then its
// aliases, former names among them, without duplicates (compared exactly).
std::vector<std::string> datum_names(const Dataset& ds, int datum);

// A name as WKT1 writers spell it: every character but ASCII letters,
// digits and '+' becomes an underscore, runs of underscores collapse into
// one and none leads or trails: "Nouvelle Triangulation Francaise (Paris)"
// -> "Nouvelle_Triangulation_Francaise_Paris".
std::string wkt1_spelling(std::string_view name);

// The current (not deprecated) geographic 2D and projected codes the
// generator covers: those whose Ogc WKT1 (default options) can be written.
// The Esri style covers fewer methods; WKT2 covers all of them.
std::vector<int> covered_codes(const Dataset& ds);

}  // namespace oracle::gis
