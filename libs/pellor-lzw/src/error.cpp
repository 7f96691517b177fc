/*
 * Renders an LzwError as text, the variant name with its number in parentheses, for both debug()
 * and stream output.
 */
#include "pellor_lzw/error.hpp"

namespace pellor_lzw {

std::string LzwError::debug() const {
  const char* name = "";
  switch (kind_) {
    case Kind::InvalidCode: name = "InvalidCode"; break;
    case Kind::DictionaryFull: name = "DictionaryFull"; break;
    case Kind::InvalidCodeWidth: name = "InvalidCodeWidth"; break;
    case Kind::UnexpectedEnd: name = "UnexpectedEnd"; break;
    case Kind::UnexpectedClearCode: name = "UnexpectedClearCode"; break;
    // Io returns early because its detail is in io_, not payload_; kinds besides UnexpectedEof
    // print as Other, and the message is quoted without escaping.
    case Kind::Io: {
      std::string out = "Io(Error { kind: ";
      out += io_.kind == pellor_core::IoError::Kind::UnexpectedEof ? "UnexpectedEof" : "Other";
      out += ", message: \"" + io_.message + "\" })";
      return out;
    }
  }
  return std::string(name) + "(" + std::to_string(payload_) + ")";
}

std::ostream& operator<<(std::ostream& os, const LzwError& e) { return os << e.debug(); }

}  // namespace pellor_lzw
