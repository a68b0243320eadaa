#include "page_info.h"

namespace vftv::imaging {
Status readPageInfo(TIFF*, PageInfo&) { return Status::NotImplemented; }  // placeholder
}  // namespace vftv::imaging
