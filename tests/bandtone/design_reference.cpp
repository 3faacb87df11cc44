/*
 * Turns a text file of reference values into three lists of records. Each line loses its '#'
 * comment, its first word picks the kind of record, and the remaining fields are read in order
 * from the same stream. The first malformed line ends the load, and records appended up to then
 * stay in the result, the unfinished one included, so the result counts only after true.
 */
#include "design_reference.h"

#include <bit>
#include <fstream>
#include <sstream>

namespace bandtone::test {
namespace {

// A float written as its IEEE-754 bit pattern in hexadecimal, "0x3f800000".
bool ReadFloatBits(std::istream& in, float* value) {
  std::string text;
  if (!(in >> text))
    return false;
  size_t used = 0;
  unsigned long pattern = 0;
  try {
    pattern = std::stoul(text, &used, 16);
  } catch (const std::exception&) {
    return false;
  }
  // Without the first test "3f80zz" would pass as 0x3f80; the second stops a wider unsigned long
  // from losing its high bits in the cast.
  if (used != text.size() || pattern > UINT32_MAX)
    return false;
  *value = std::bit_cast<float>(static_cast<uint32_t>(pattern));
  return true;
}

bool ReadRate(std::istream& in, float* sampleRate) {
  int32_t hertz = 0;
  if (!(in >> hertz))
    return false;
  *sampleRate = static_cast<float>(hertz);
  return true;
}

bool ParseLine(const std::string& kind, std::istream& fields, DesignReference* reference) {
  if (kind == "band") {
    BandReference band{};
    const bool read = ReadRate(fields, &band.sampleRate) && (fields >> band.freq) &&
                      ReadFloatBits(fields, &band.pairs.feedback[0]) &&
                      ReadFloatBits(fields, &band.pairs.feedback[1]) &&
                      ReadFloatBits(fields, &band.pairs.forward[0]) &&
                      ReadFloatBits(fields, &band.pairs.forward[1]);
    reference->bands.push_back(band);
    return read;
  }
  if (kind == "gain") {
    GainReference gain{};
    const bool read = (fields >> gain.position >> gain.minLevel >> gain.maxLevel) &&
                      ReadFloatBits(fields, &gain.gain);
    reference->gains.push_back(gain);
    return read;
  }
  if (kind == "limit") {
    LimitReference limit{};
    const bool read = ReadRate(fields, &limit.sampleRate) && (fields >> limit.freq);
    reference->limits.push_back(limit);
    return read;
  }
  return false;
}

}  // namespace

bool LoadDesignReference(const std::string& path, DesignReference* reference, std::string* error) {
  std::ifstream file(path);
  if (!file) {
    *error = "cannot open " + path;
    return false;
  }
  int lineNumber = 0;
  for (std::string line; std::getline(file, line);) {
    ++lineNumber;
    // Without a '#', find gives npos and substr takes the whole line.
    std::istringstream fields(line.substr(0, line.find('#')));
    std::string kind;
    if (!(fields >> kind))
      continue;
    std::string rest;
    // Reading one more word must fail, so a field too many is malformed like a field too few.
    if (!ParseLine(kind, fields, reference) || (fields >> rest)) {
      *error = path + ":" + std::to_string(lineNumber) + ": malformed line";
      return false;
    }
  }
  return true;
}

}  // namespace bandtone::test
