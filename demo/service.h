// A stand-in for the code-hosting service on 127.0.0.1, for the offline demo
// and the end-to-end tests: the source archive of a repository at any ref,
// made from a folder of this checkout; the release list of the sample kestro;
// and the manifest its release holds. Replies are shaped as the service's are,
// on the paths of its web, API and raw-file hosts (all three on one server).
#pragma once
#include <httplib.h>
#include <zip.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>

namespace kestro::demo {

// The repositories served: "owner/name" -> the folder its archive is made of.
struct service {
  std::map<std::string, std::filesystem::path> repos;
  std::string kestro;  // the repository whose release is listed
  std::string tag;     // that release's tag
  std::filesystem::path manifest;  // the launcher.json its release holds
  // For the demo, which should look like a real download: each archive also
  // holds "data.bin", padding bytes that don't compress, and is sent at rate
  // bytes a second. 0: neither.
  std::size_t padding = 0;
  std::size_t rate = 0;
  std::mutex mu;
  std::map<std::string, std::string> zips;  // made once per repository and ref

  // The zip archive of folder, every file below one top folder, modes kept
  // (on Windows, only whether a file is read-only). Made in memory.
  static std::string zipOf(const std::filesystem::path& folder, const std::string& top, std::size_t padding = 0) {
    zip_error_t ze;
    zip_error_init(&ze);
    zip_source_t* mem = zip_source_buffer_create(nullptr, 0, 0, &ze);
    if (mem == nullptr) return {};
    zip_source_keep(mem);  // read after the archive is closed
    zip_t* za = zip_open_from_source(mem, ZIP_TRUNCATE, &ze);
    if (za == nullptr) {
      zip_source_free(mem);
      return {};
    }
    std::deque<std::string> contents;  // each file's bytes, kept until the archive is written
    auto mode = [](const std::filesystem::directory_entry& e) {
      auto perms = static_cast<zip_uint32_t>(e.status().permissions()) & 07777;
      return (e.is_directory() ? 040000u : 0100000u) | perms;
    };
    zip_dir_add(za, (top + "/").c_str(), ZIP_FL_ENC_UTF_8);
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder)) {
      auto relU8 = (std::filesystem::path(top) / e.path().lexically_relative(folder)).generic_u8string();
      std::string rel(relU8.begin(), relU8.end());
      zip_int64_t i;
      if (e.is_directory()) {
        i = zip_dir_add(za, (rel + "/").c_str(), ZIP_FL_ENC_UTF_8);
      } else {
        std::ifstream f(e.path(), std::ios::binary);
        const std::string& bytes = contents.emplace_back(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
        zip_source_t* src = zip_source_buffer(za, bytes.data(), bytes.size(), 0);
        i = zip_file_add(za, rel.c_str(), src, ZIP_FL_ENC_UTF_8);
      }
      if (i >= 0) zip_file_set_external_attributes(za, static_cast<zip_uint64_t>(i), 0, ZIP_OPSYS_UNIX, mode(e) << 16);
    }
    if (padding > 0) {
      std::string& bytes = contents.emplace_back(padding, '\0');
      std::mt19937 rng(1);
      for (char& c : bytes) c = static_cast<char>(rng());
      zip_source_t* src = zip_source_buffer(za, bytes.data(), bytes.size(), 0);
      zip_int64_t i = zip_file_add(za, (top + "/data.bin").c_str(), src, ZIP_FL_ENC_UTF_8);
      if (i >= 0) zip_set_file_compression(za, static_cast<zip_uint64_t>(i), ZIP_CM_STORE, 0);
    }
    std::string out;
    if (zip_close(za) != 0) {
      zip_discard(za);
    } else if (zip_source_open(mem) == 0) {
      char buf[65536];
      for (zip_int64_t n; (n = zip_source_read(mem, buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
      zip_source_close(mem);
    }
    zip_source_free(mem);
    return out;
  }

  // Adds the routes to srv; base is the server's own address, for the links
  // the release list holds. The port is srv's alone: on Linux httplib would
  // share it (SO_REUSEPORT) with a second server, which then gets some of the
  // requests. On Windows its default is already exclusive.
  void mount(httplib::Server& srv, const std::string& base) {
#ifndef _WIN32
    srv.set_socket_options([](socket_t sock) {
      int yes = 1;
      setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    });
#endif
    srv.Get(R"(/repos/([^/]+/[^/]+)/releases)", [this, base](const httplib::Request& q, httplib::Response& r) {
      if (q.matches[1] != kestro) {
        r.status = 404;
        return;
      }
      r.set_content("[{\"tag_name\":\"" + tag + "\",\"html_url\":\"" + base + "/" + kestro + "/releases/tag/" +
                        tag + "\",\"draft\":false}]",
                    "application/json");
    });
    srv.Get(R"(/([^/]+/[^/]+)/archive/(.+)\.zip)", [this](const httplib::Request& q, httplib::Response& r) {
      std::string repo = q.matches[1], ref = q.matches[2];
      auto it = repos.find(repo);
      if (it == repos.end()) {
        r.status = 404;
        return;
      }
      std::string key = repo + "@" + ref, bytes;
      {
        std::lock_guard lk(mu);
        auto& z = zips[key];
        if (z.empty()) z = zipOf(it->second, repo.substr(repo.find('/') + 1) + "-" + ref, padding);
        bytes = z;
      }
      if (rate == 0) {
        r.set_content(bytes, "application/zip");
        return;
      }
      // A tenth of a second's worth at a time.
      const std::size_t size = bytes.size();
      r.set_content_provider(size, "application/zip",
                             [this, bytes = std::move(bytes)](std::size_t at, std::size_t, httplib::DataSink& sink) {
                               const std::size_t n = std::min(bytes.size() - at, std::max<std::size_t>(1, rate / 10));
                               std::this_thread::sleep_for(std::chrono::milliseconds(100));
                               return sink.write(bytes.data() + at, n);
                             });
    });
    srv.Get(R"(/([^/]+/[^/]+)/([^/]+)/launcher/launcher\.json)", [this](const httplib::Request& q,
                                                                           httplib::Response& r) {
      if (q.matches[1] != kestro || q.matches[2] != tag) {
        r.status = 404;
        return;
      }
      std::ifstream f(manifest, std::ios::binary);
      r.set_content(std::string((std::istreambuf_iterator<char>(f)), {}), "text/plain");
    });
  }
};

// The sample kestro of this checkout's demo folder.
inline void sample(service& s, const std::filesystem::path& demoDir) {
  s.kestro = "tarnquill/skyward-relay";
  s.tag = "v0.1.0";
  s.repos[s.kestro] = demoDir / "skyward-relay";
  s.repos["tarnquill/relay-toolkit"] = demoDir / "relay-toolkit";
  s.manifest = demoDir / "skyward-relay/launcher/launcher.json";
}

} // namespace kestro::demo
