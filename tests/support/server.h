// Test servers on 127.0.0.1 at an ephemeral port: a real cpp-httplib server
// (plain or TLS) for whatever routes a test sets up, a raw socket server for
// replies that httplib won't send, and a fresh temporary folder.
#pragma once
#include <httplib.h>
#ifndef _WIN32
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kestro::testsupport {

#ifdef _WIN32
// Winsock's names for the socket calls used here (httplib has started Winsock).
using socketHandle = SOCKET;
inline int closeSocket(SOCKET s) { return ::closesocket(s); }
constexpr int shutBoth = SD_BOTH;
constexpr int noSignal = 0;
#else
using socketHandle = int;
inline int closeSocket(int s) { return ::close(s); }
constexpr int shutBoth = SHUT_RDWR;
constexpr int noSignal = MSG_NOSIGNAL;
#endif

// An httplib server: set the routes on srv, then start; the destructor stops it.
struct loopback {
  std::unique_ptr<httplib::Server> srv;
  int port = 0;
  std::thread th;

  explicit loopback(std::unique_ptr<httplib::Server> s = std::make_unique<httplib::Server>()) : srv(std::move(s)) {}
  ~loopback() {
    if (!th.joinable()) return;
    // stop() is a no-op until the accept loop runs, so wait for it.
    while (!srv->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    srv->stop();
    th.join();
  }
  void start() {
    port = srv->bind_to_any_port("127.0.0.1");
    th = std::thread([this] { srv->listen_after_bind(); });
  }
  std::string url(const std::string& scheme = "http") const {
    return scheme + "://127.0.0.1:" + std::to_string(port);
  }
};

// Accepts connections one at a time, reads the request head and lets reply
// write to the socket, then closes it.
struct rawServer {
  socketHandle fd{};
  int port = 0;
  std::thread th;
  std::mutex mu;
  std::vector<std::string> heads;  // the request heads received, in order, under mu

  explicit rawServer(std::function<void(socketHandle)> reply) {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), n) != 0 || ::listen(fd, 8) != 0) std::abort();
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    port = ntohs(a.sin_port);
    th = std::thread([this, reply = std::move(reply)] {
      for (;;) {
        socketHandle c = ::accept(fd, nullptr, nullptr);
        if (c == static_cast<socketHandle>(-1)) return;
        std::string head;
        char buf[1024];
        while (head.find("\r\n\r\n") == std::string::npos) {
          auto r = ::recv(c, buf, sizeof buf, 0);
          if (r <= 0) break;
          head.append(buf, static_cast<size_t>(r));
        }
        {
          std::lock_guard lock(mu);
          heads.push_back(head);
        }
        reply(c);
        closeSocket(c);
      }
    });
  }
  ~rawServer() {
    ::shutdown(fd, shutBoth);
    closeSocket(fd);
    th.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port); }
};

// Sends all of s, ignoring a peer that went away.
inline void sendAll(socketHandle fd, const std::string& s) {
  (void)::send(fd, s.data(), static_cast<int>(s.size()), noSignal);
}

// A port that refuses connections: bound once, then released.
inline int closedPort() {
  socketHandle fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof a;
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), n);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
  closeSocket(fd);
  return ntohs(a.sin_port);
}

} // namespace kestro::testsupport
