#pragma once

namespace vftv::render {

// vftv-render FILE [--client WxH] [--bar N] [--ops LIST] [--png OUT] [--state]
// Returns the process exit status.
int run(int argc, char** argv);

}  // namespace vftv::render
