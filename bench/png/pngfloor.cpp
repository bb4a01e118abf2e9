// pngfloor IN OUT: the floor of a picture a process. A static program that
// only starts, reads the rows of a picture as a PNG holds them before they
// are compressed (each row its filter byte and its pixels), deflates them
// at zlib level 2 as ansirender does, and writes the result to OUT. What
// ansirender --png does beyond this (the interpreter, the font, the drawing,
// libpng's chunks, a crash-safe write) is its cost over the floor.
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdlib>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    const int in = open(argv[1], O_RDONLY);
    if (in < 0) return 1;
    std::vector<unsigned char> rows;
    unsigned char buffer[65536];
    for (ssize_t n; (n = read(in, buffer, sizeof buffer)) > 0;) rows.insert(rows.end(), buffer, buffer + n);
    close(in);
    uLongf size = compressBound(static_cast<uLong>(rows.size()));
    std::vector<unsigned char> deflated(size);
    if (compress2(deflated.data(), &size, rows.data(), static_cast<uLong>(rows.size()), 2) != Z_OK) return 1;
    const int out = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || write(out, deflated.data(), size) != static_cast<ssize_t>(size) || close(out) != 0) return 1;
    return 0;
}
