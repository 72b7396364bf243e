// Path texts handled as the platform's strings handle them: joining a
// component, the last component, and the extension of a file name. Pure
// text operations; nothing is looked up on disk.
#ifndef LUMAROLL_PLATFORM_OS_FILES_PATHS_H_
#define LUMAROLL_PLATFORM_OS_FILES_PATHS_H_

#include <string>
#include <string_view>

namespace platform {

// `path` and `component` joined with one "/", runs of "/" in the result made
// one and a trailing "/" dropped (except for "/" itself): "/tmp" and
// "/tmp/" with "x" give "/tmp/x", "/" gives "/x", "" gives "x".
std::string AppendPathComponent(std::string_view path,
                                std::string_view component);

// The last component, trailing "/" ignored: "/tmp/x.tiff" gives "x.tiff",
// "/tmp/" gives "tmp", "/" gives "/", "" gives "".
std::string LastPathComponent(std::string_view path);

// The extension of the last component: the text after its last ".", when
// that dot is neither its first nor its last character. "a.b.c" gives "c";
// "README", ".hidden" and "a." give "".
std::string PathExtension(std::string_view path);

// The path without the extension and its dot ("a.b.c" gives "a.b"), runs of
// "/" made one and a trailing "/" dropped; unchanged otherwise ("a." stays
// "a.", ".hidden" stays ".hidden").
std::string DeletingPathExtension(std::string_view path);

}  // namespace platform

#endif  // LUMAROLL_PLATFORM_OS_FILES_PATHS_H_
