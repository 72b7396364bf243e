// Readers of the JSON documents that the bridge C interface returns. Each is
// a pure function of its text; on an error the value is empty.
#ifndef LUMAROLL_INTERNAL_PHOTOS_JSON_H_
#define LUMAROLL_INTERNAL_PHOTOS_JSON_H_

#include <string_view>
#include <vector>

#include "internal/photos/photos.h"

namespace photos {

Result<std::vector<Album>> ParseAlbumsJSON(std::string_view jsonStr);
Result<AssetsResponse> ParseAssetsJSON(std::string_view jsonStr);
Result<std::vector<CollectionNode>> ParseTreeJSON(std::string_view jsonStr);
Result<ExportResult> ParseExportResultJSON(std::string_view jsonStr);

}  // namespace photos

#endif  // LUMAROLL_INTERNAL_PHOTOS_JSON_H_
