// SPDX-License-Identifier: MIT
// What both platforms' OutputFile share.
#include "output_file.h"

namespace dapple {

bool writeOutputFile(const PathString& target, const void* data, size_t bytes, std::string* error) {
  OutputFile out;
  return out.open(target, error) && out.write(data, bytes, error) && out.close(error) && out.commit(error);
}

}  // namespace dapple
