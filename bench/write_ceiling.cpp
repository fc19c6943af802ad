// The ceiling for a detailed run: one write() per 179-byte record to a file,
// nothing else. usage: write_ceiling PATH RECORDS
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: write_ceiling PATH RECORDS\n");
        return 2;
    }
    const long records = std::atol(argv[2]);
    char line[179];
    std::memset(line, ' ', sizeof line);
    line[178] = '\n';
    const int fd = ::open(argv[1], O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return 1;
    const auto t0 = std::chrono::steady_clock::now();
    for (long i = 0; i < records; ++i) {
        if (::write(fd, line, sizeof line) != static_cast<ssize_t>(sizeof line)) return 1;
    }
    ::close(fd);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("%.0f\n", records / s);
    return 0;
}
