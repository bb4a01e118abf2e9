// Random DOS paths and drive mappings through the path resolution. The
// first byte chooses how the drives are mapped; the rest is the DOS path.
// A path on a mapped drive never resolves outside the drive's directory
// (there is nothing above a drive's root); a path that does resolve names
// something, and resolving never crashes. The drives' directories are a
// small tree made once, with names that differ only in case, so that the
// case-insensitive lookups have something to find. (The current directory
// is left alone: the fuzzer writes its corpus and findings relative to it.)
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/files/paths.h"

namespace {

namespace fs = std::filesystem;

struct Tree {
    std::string root;  // holds c/ and d/, the two drives' directories
    std::string c, d;
};

const Tree& MakeTree() {
    static const Tree tree = [] {
        Tree t;
        std::string templ = (fs::temp_directory_path() / "fuzzdospath.XXXXXX").string();
        if (mkdtemp(templ.data()) == nullptr) std::abort();
        t.root = templ;
        t.c = t.root + "/c";
        t.d = t.root + "/d";
        for (const char* dir : {"c", "c/RA", "c/ra", "c/Files", "c/Files/Upload", "c/RA/Node1", "d", "d/CDROM",
                                "d/CDROM/UTILS"}) {
            fs::create_directories(t.root + "/" + dir);
        }
        for (const char* file : {"c/RA/USERS.BBS", "c/RA/Config.Ra", "c/ra/users.bbs", "d/CDROM/FILES.BBS"}) {
            if (FILE* f = std::fopen((t.root + "/" + file).c_str(), "w")) std::fclose(f);
        }
        // A fuzzer process ends by exit: the tree goes with it.
        static const std::string* made = new std::string(t.root);
        std::atexit([] {
            std::error_code ec;
            fs::remove_all(*made, ec);
        });
        return t;
    }();
    return tree;
}

// True when path, taken lexically (the tree has no links), lies in dir.
bool Within(const std::string& path, const std::string& dir) {
    const fs::path p = fs::path(path).lexically_normal();
    const fs::path base = fs::path(dir).lexically_normal();
    auto pi = p.begin();
    for (auto bi = base.begin(); bi != base.end(); ++bi, ++pi) {
        if (bi->empty()) continue;  // a trailing separator
        if (pi == p.end() || *pi != *bi) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const Tree& tree = MakeTree();
    if (size == 0) return 0;
    const uint8_t how = data[0];
    std::string_view dosPath(reinterpret_cast<const char*>(data + 1), size - 1);
    if (dosPath.size() > 512) dosPath = dosPath.substr(0, 512);
    if (dosPath.find('\0') != std::string_view::npos) return 0;  // no DOS name holds NUL

    // Drive C: its directory with or without a final slash, or unmapped;
    // drive D: mapped or empty (which counts as unmapped).
    const std::string cDir = (how & 3) == 0 ? "" : (how & 3) == 1 ? tree.c : tree.c + "/";
    if (cDir.empty()) {
        unsetenv("DOS_DRIVE_C");
    } else {
        setenv("DOS_DRIVE_C", cDir.c_str(), 1);
    }
    setenv("DOS_DRIVE_D", (how & 4) ? tree.d.c_str() : "", 1);

    platform::ResolvedPath r = platform::ResolvePath(dosPath);
    const bool onDrive = dosPath.size() >= 2 && dosPath[1] == ':' &&
                         ((dosPath[0] >= 'A' && dosPath[0] <= 'Z') || (dosPath[0] >= 'a' && dosPath[0] <= 'z'));
    if (r.error == platform::kNoError) {
        if (r.path.empty()) std::abort();
        if (onDrive) {
            const char letter = static_cast<char>(dosPath[0] & ~0x20);
            const bool mapped = (letter == 'C' && !cDir.empty()) || (letter == 'D' && (how & 4));
            // A drive without a mapping resolves to nothing.
            if (!mapped) std::abort();
            if (!Within(r.path, letter == 'C' ? tree.c : tree.d)) {
                std::fprintf(stderr, "%.*s resolved outside its drive: %s\n", static_cast<int>(dosPath.size()),
                             dosPath.data(), r.path.c_str());
                std::abort();
            }
        }
    } else if (r.error != platform::kPathNotFound) {
        std::abort();  // resolution fails only as "path not found"
    }
    // The other operations on the same name stay within the layer's rules too.
    (void)platform::FindFirst(dosPath, 0x3F);
    return 0;
}
