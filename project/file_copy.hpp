// Copying a file into a folder of the program's as a new file of its own.
#pragma once

#include <filesystem>
#include <functional>

#include "project/atomic_file.hpp"

namespace kestrova::project {

// Copies the regular file `source` to `target`, which must not exist yet (not even as a link: the
// copy is never written through one). The error names the file whose reading or writing failed
// with the system's own reason ("No space left on device"). `stop` is asked between pieces of the
// copy; when it answers true the copy ends with std::errc::operation_canceled. A failed copy
// leaves what it wrote in `target`.
IoStatus copy_new_file(const std::filesystem::path& source, const std::filesystem::path& target,
                       const std::function<bool()>& stop = {});

}  // namespace kestrova::project
