// The file names that the originals of one run have taken, by output
// directory. The first asset of a name owns it; every later asset of that
// name in the same directory keeps the index-prefixed name, as a first export
// gives it, so that a repeated run never lets two assets of one name replace
// each other's copy.
#ifndef LUMAROLL_BASE_NAME_CLAIMS_H_
#define LUMAROLL_BASE_NAME_CLAIMS_H_

#include <map>
#include <set>
#include <string>

namespace base {

class NameClaims {
 public:
  // Claims `name` in `directory`: true when no earlier claim of this run
  // holds it there (the caller owns the name), false when one does.
  bool claim(const std::string& directory, const std::string& name) {
    return claimed_[directory].insert(name).second;
  }

 private:
  std::map<std::string, std::set<std::string>> claimed_;
};

}  // namespace base

#endif  // LUMAROLL_BASE_NAME_CLAIMS_H_
