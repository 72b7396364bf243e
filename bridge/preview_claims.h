// The preview files one run has taken, by path: a run never writes a
// photo's preview over the one it wrote or kept for another photo.
#ifndef LUMAROLL_BRIDGE_PREVIEW_CLAIMS_H_
#define LUMAROLL_BRIDGE_PREVIEW_CLAIMS_H_

#include <string>

namespace bridge {

// Where the preview named `name` of the asset `identifier` goes in
// `directory` in this run: `name` itself unless another asset of the run
// took that path (two identifiers that sanitize alike, in one directory),
// else the first of "<name without .jpg>~2.jpg", "~3.jpg"... that no other
// asset took. The path is the asset's from then on. Thread-safe.
std::string claim_preview_path(const std::string& directory,
                               const std::string& name,
                               const std::string& identifier);

}  // namespace bridge

#endif  // LUMAROLL_BRIDGE_PREVIEW_CLAIMS_H_
