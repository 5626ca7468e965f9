// Serves "GET /<n>" on 127.0.0.1 with an n-byte generated body and a Content-Length header.
// Prints the port on the first line of stdout and exits when stdin closes.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// Bodies longer than this repeat the block, so the client's digest matches only while its own
// block size and formula stay equal to these.
constexpr size_t PatternSize = 1 << 20;

// Byte i of every body; the client side computes the same to check the digest.
std::vector<char> makePattern()
{
    std::vector<char> pattern(PatternSize);
    // 4096 * 7 is a multiple of 256, so the i / 4096 term is what makes the 4 KiB pages differ:
    // byte 0 is 0, byte 4096 is 1.
    for (size_t i = 0; i < PatternSize; ++i)
        pattern[i] = char((i * 7 + i / 4096) & 0xff);
    return pattern;
}

bool sendAll(int fd, const char *data, size_t size)
{
    while (size > 0) {
        // send() may take only part of the data, hence the loop. MSG_NOSIGNAL turns a client that
        // hung up into an error return instead of a SIGPIPE that would end the server.
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

// Runs on a detached thread per connection and owns fd, which it closes on every path.
void serve(int fd, const std::vector<char> &pattern)
{
    std::string request;
    char buffer[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0 || request.size() > 65536) {
            ::close(fd);
            return;
        }
        request.append(buffer, size_t(n));
    }
    unsigned long long length = 0;
    // For "GET /1500000 HTTP/1.1" the space is at 3, the slash at 4, and strtoull reads from 5 up
    // to the next space. The body then goes out as 1048576 and 451424 bytes. Without a slash the
    // length stays 0.
    const size_t slash = request.find(' ');
    if (slash != std::string::npos && request.compare(slash + 1, 1, "/") == 0)
        length = std::strtoull(request.c_str() + slash + 2, nullptr, 10);

    const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                             "Connection: close\r\nContent-Length: "
        + std::to_string(length) + "\r\n\r\n";
    bool ok = sendAll(fd, head.data(), head.size());
    while (ok && length > 0) {
        const size_t n = length < PatternSize ? size_t(length) : PatternSize;
        ok = sendAll(fd, pattern.data(), n);
        length -= n;
    }
    ::shutdown(fd, SHUT_WR);
    ::close(fd);
}

} // namespace

int main()
{
    const int server = ::socket(AF_INET, SOCK_STREAM, 0);
    int on = 1;
    ::setsockopt(server, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // The port stays 0, so the kernel picks a free one and getsockname() reads it back.
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (::bind(server, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
        || ::listen(server, 16) != 0
        || ::getsockname(server, reinterpret_cast<sockaddr *>(&address), &size) != 0) {
        std::perror("body server");
        return 1;
    }
    std::printf("%d\n", ntohs(address.sin_port));
    // Stdout is fully buffered on a pipe, so without the flush the parent would wait for the port
    // in vain.
    std::fflush(stdout);

    // The accept loop has no exit, so this thread ends the process at end of input. _Exit skips
    // destructors that could pull state from under running threads.
    std::thread([] {
        char c;
        while (::read(0, &c, 1) > 0) {
        }
        std::_Exit(0);
    }).detach();

    const std::vector<char> pattern = makePattern();
    for (;;) {
        const int client = ::accept(server, nullptr, nullptr);
        if (client < 0)
            continue;
        std::thread(serve, client, std::cref(pattern)).detach();
    }
}
