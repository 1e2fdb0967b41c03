// The runner on Windows: a pseudo console fed by two anonymous pipes, the
// program created attached to it, and a waiter thread per program that closes
// the pseudo console once the program has ended, which is what ends the
// output. CreatePseudoConsole is looked up at run time, so that the installer
// still starts on systems older than Windows 10 1809.
//
// Each program runs in a job object of its own, which every process it starts
// joins and none may leave, so Kill ends the whole tree, also a process whose
// parent has already ended. The job ends its processes if the installer dies;
// once the program has ended normally, what it left running is let be. Where
// no job can be made, Kill falls back to ending the tree by parent ids.
//
// Kill acts only on a program whose process handle the waiter still holds:
// Windows does not hand out a process id again while a handle to it is open,
// so a program that has ended and been let go is never confused with another.
#include <windows.h>

#include <algorithm>
#include <cwchar>
#include <cwctype>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>

#include "os/handle_windows.h"
#include "term/cmdline.h"
#include "os/wide_windows.h"
#include "term/term.h"

namespace kestro::term {
namespace {

std::wstring lower(std::wstring s) {
  std::ranges::transform(s, s.begin(), [](wchar_t c) { return static_cast<wchar_t>(towlower(c)); });
  return s;
}

std::vector<std::wstring> split(const std::wstring& s) {
  std::vector<std::wstring> parts;
  for (std::size_t start = 0; start <= s.size();) {
    std::size_t end = s.find(L';', start);
    if (end == std::wstring::npos) end = s.size();
    std::wstring part = s.substr(start, end - start);
    std::erase(part, L'"');
    if (!part.empty()) parts.push_back(part);
    start = end + 1;
  }
  return parts;
}

bool isFile(const std::wstring& path) {
  const DWORD a = GetFileAttributesW(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

// name found as the command search does: in the folders of PATH, trying the
// extensions of PATHEXT (the name as it is when it already ends in one of
// them). A name with a folder in it is looked for there, relative to dir.
Result<std::wstring> lookPath(const std::string& dir, const std::string& name) {
  std::vector<std::wstring> exts = split(lower(getenvW(L"PATHEXT")));
  if (exts.empty()) exts = {L".com", L".exe", L".bat", L".cmd"};
  const std::wstring wname = widen(name);
  auto find = [&](const std::wstring& base) -> std::optional<std::wstring> {
    const std::wstring low = lower(base);
    const auto dot = low.find_last_of(L".\\/:");
    if (dot != std::wstring::npos && low[dot] == L'.' &&
        std::ranges::find(exts, low.substr(dot)) != exts.end() && isFile(base))
      return base;
    for (const std::wstring& ext : exts)
      if (isFile(base + ext)) return base + ext;
    return std::nullopt;
  };
  if (wname.find_first_of(L"\\/:") != std::wstring::npos) {
    const bool relative = wname[0] != L'\\' && wname[0] != L'/' && wname.find(L':') == std::wstring::npos;
    const std::wstring base = relative && !dir.empty() ? widen(dir) + L"\\" + wname : wname;
    if (auto found = find(base)) return *found;
    return std::unexpected(Error::make("\"" + name + "\": no such program"));
  }
  for (const std::wstring& folder : split(getenvW(L"PATH"))) {
    const bool sep = folder.back() == L'\\' || folder.back() == L'/';
    if (auto found = find(folder + (sep ? L"" : L"\\") + wname)) return *found;
  }
  return std::unexpected(Error::make("\"" + name + "\": not found on PATH"));
}

// A process-thread attribute list, deleted when it goes out of scope.
struct AttrList {
  std::vector<char> mem;
  bool made = false;
  [[nodiscard]] Status make(DWORD count) {
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, count, 0, &size);
    mem.resize(size);
    if (!InitializeProcThreadAttributeList(get(), count, 0, &size))
      return std::unexpected(sysError("make attribute list"));
    made = true;
    return {};
  }
  LPPROC_THREAD_ATTRIBUTE_LIST get() { return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(mem.data()); }
  ~AttrList() {
    if (made) DeleteProcThreadAttributeList(get());
  }
};

// The pseudo-console functions, present from Windows 10 1809 on.
using CreatePC = HRESULT(WINAPI*)(COORD, HANDLE, HANDLE, DWORD, void**);
using ClosePC = void(WINAPI*)(void*);

struct PseudoConsoleApi {
  CreatePC create = nullptr;
  ClosePC close = nullptr;
};

const PseudoConsoleApi& pseudoConsoleApi() {
  static const PseudoConsoleApi api = [] {
    PseudoConsoleApi a;
    if (HMODULE k = GetModuleHandleW(L"kernel32.dll")) {
      a.create = reinterpret_cast<CreatePC>(reinterpret_cast<void*>(GetProcAddress(k, "CreatePseudoConsole")));
      a.close = reinterpret_cast<ClosePC>(reinterpret_cast<void*>(GetProcAddress(k, "ClosePseudoConsole")));
    }
    return a;
  }();
  return api;
}

// A thread that reads out to its end and drops what comes. Without a thread
// to spare, out is closed instead, which fails the console's writes.
std::optional<std::thread> drainAway(Handle out) {
  if (!out.h) return std::nullopt;
  try {
    return std::thread([o = std::move(out)] {
      char buf[4096];
      DWORD got = 0;
      while (ReadFile(o.h, buf, sizeof buf, &got, nullptr)) {
      }
    });
  } catch (const std::system_error&) {
    return std::nullopt;
  }
}

// Closes the pseudo console pc while its output pipe out is drained: before
// Windows 11 24H2, ClosePseudoConsole waits until the console has written
// what it holds, so with no one reading it could wait for ever. The pipe ends
// when the console does.
void closeDraining(ClosePC close, void* pc, Handle out) {
  std::optional<std::thread> reader = drainAway(std::move(out));
  close(pc);
  if (reader) reader->join();
}

// The programs started by Start whose process handle is still held, by id,
// each with its job (null when none could be made). Kill holds the lock while
// it runs, and the waiter takes it to let go. Made on first use, so that Start
// works also while the program's statics are being made.
std::mutex runningMu;
std::unordered_map<DWORD, HANDLE>& running() {
  static std::unordered_map<DWORD, HANDLE> r;
  return r;
}

// A job whose processes all end when its last handle closes. Null when the
// system refuses one.
HANDLE makeJob() {
  HANDLE job = CreateJobObjectW(nullptr, nullptr);
  if (!job) return nullptr;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
    CloseHandle(job);
    return nullptr;
  }
  return job;
}

// Lets go of a job without ending what still runs in it.
void releaseJob(HANDLE job) {
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
  CloseHandle(job);
}

// Ends every process in job and waits, for a while, until none is left.
void endJob(HANDLE job) {
  TerminateJobObject(job, 1);
  for (int round = 0; round < 200; ++round) {
    JOBOBJECT_BASIC_ACCOUNTING_INFORMATION info{};
    if (!QueryInformationJobObject(job, JobObjectBasicAccountingInformation, &info, sizeof info, nullptr) ||
        info.ActiveProcesses == 0)
      return;
    Sleep(5);
  }
}

std::wstring environmentBlock(const std::vector<std::string>& adds);

constexpr DWORD_PTR pseudoConsoleAttribute = 0x00020016;
// EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT, and suspended
// until the program is in its job.
constexpr DWORD startFlags = 0x00080400 | CREATE_SUSPENDED;
static_assert(sizeof(STARTUPINFOEXW) == 112);

} // namespace

struct Proc::Impl {
  // What the waiter thread shares with Proc: the exit code is written before
  // "done" is signalled and read only after it.
  struct Exit {
    Handle done{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    DWORD code = 0;
  };

  Handle conin;   // the pseudo console's input; never written, kept until Wait
  Handle conout;  // the pseudo console's output
  std::shared_ptr<Exit> exit = std::make_shared<Exit>();
  std::thread waiter;

  ~Impl() {
    if (waiter.joinable()) waiter.detach();
  }
};

Proc::Proc() = default;
Proc::Proc(Proc&&) noexcept = default;
Proc& Proc::operator=(Proc&&) noexcept = default;
Proc::~Proc() = default;

Result<std::size_t> Proc::Read(char* buf, std::size_t n) {
  if (!impl || !impl->conout.h) return 0;
  DWORD got = 0;
  const DWORD want = static_cast<DWORD>(std::min<std::size_t>(n, 1 << 20));
  if (!ReadFile(impl->conout.h, buf, want, &got, nullptr)) {
    const DWORD err = GetLastError();
    if (err == ERROR_BROKEN_PIPE) return 0;
    return std::unexpected(sysError("read conout", err));
  }
  return got;
}

std::int64_t Proc::Wait() {
  if (!impl) return 0;
  // The caller reads no more, perhaps after a failed read: the rest of the
  // output is dropped, so that the waiter's close of the console can't wait
  // for a reader.
  std::optional<std::thread> reader = drainAway(std::move(impl->conout));
  WaitForSingleObject(impl->exit->done.h, INFINITE);
  if (reader) reader->join();
  impl->conin = Handle();
  if (impl->waiter.joinable()) impl->waiter.join();
  const std::int64_t code = impl->exit->code;
  impl.reset();
  // The process is let go, and its id may soon name another.
  Pid = 0;
  return code;
}

Result<Proc> Start(const std::string& dir, const std::string& name, const std::vector<std::string>& args) {
  auto program = lookPath(dir, name);
  if (!program) return std::unexpected(program.error());
  auto line = quoteArgs(narrow(*program), args);
  if (!line) return std::unexpected(line.error());

  HANDLE inRead = nullptr, inWrite = nullptr, outRead = nullptr, outWrite = nullptr;
  if (!CreatePipe(&inRead, &inWrite, nullptr, 0)) return std::unexpected(sysError("make input pipe"));
  if (!CreatePipe(&outRead, &outWrite, nullptr, 0)) {
    const Error err = sysError("make output pipe");
    CloseHandle(inRead);
    CloseHandle(inWrite);
    return std::unexpected(err);
  }

  const PseudoConsoleApi& api = pseudoConsoleApi();
  void* pc = nullptr;
  HRESULT hr = HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
  if (api.create && api.close) hr = api.create(COORD{cols, rows}, inRead, outWrite, 0, &pc);
  // The pseudo console holds its own copies of these ends.
  CloseHandle(inRead);
  CloseHandle(outWrite);

  Proc proc;
  proc.impl = std::make_unique<Proc::Impl>();
  Proc::Impl& im = *proc.impl;
  im.conin = Handle(inWrite);
  im.conout = Handle(outRead);
  if (FAILED(hr))
    return std::unexpected(Error::wrap("no pseudo console (Windows 10 1809 or later is needed): ",
                                       sysError("CreatePseudoConsole", static_cast<DWORD>(hr))));
  if (!im.exit->done.h) {
    const Error err = sysError("make event");
    closeDraining(api.close, pc, std::move(im.conout));
    return std::unexpected(err);
  }

  AttrList attrs;
  if (auto made = attrs.make(1); !made) {
    closeDraining(api.close, pc, std::move(im.conout));
    return std::unexpected(made.error());
  }
  if (!UpdateProcThreadAttribute(attrs.get(), 0, pseudoConsoleAttribute, pc, sizeof(void*), nullptr, nullptr)) {
    const Error err = sysError("set pseudo console attribute");
    closeDraining(api.close, pc, std::move(im.conout));
    return std::unexpected(err);
  }

  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.lpAttributeList = attrs.get();
  std::wstring cmdline = widen(*line);
  std::wstring env = environmentBlock({percentEntry});
  const std::wstring wdir = widen(dir);
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(nullptr, cmdline.data(), nullptr, nullptr, FALSE, startFlags, env.data(),
                      wdir.empty() ? nullptr : wdir.c_str(), &si.StartupInfo, &pi)) {
    const Error err = sysError("start " + narrow(*program));
    closeDraining(api.close, pc, std::move(im.conout));
    return std::unexpected(err);
  }
  // Windows 8 and later nest jobs; an installer run inside a job that forbids
  // that goes without one.
  HANDLE job = makeJob();
  if (job && !AssignProcessToJobObject(job, pi.hProcess)) {
    CloseHandle(job);
    job = nullptr;
  }
  if (ResumeThread(pi.hThread) == static_cast<DWORD>(-1)) {
    const Error err = sysError("start " + narrow(*program));
    TerminateProcess(pi.hProcess, 1);
    WaitForSingleObject(pi.hProcess, INFINITE);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    if (job) CloseHandle(job);
    closeDraining(api.close, pc, std::move(im.conout));
    return std::unexpected(err);
  }
  CloseHandle(pi.hThread);

  proc.Pid = pi.dwProcessId;
  {
    std::lock_guard lock(runningMu);
    running()[pi.dwProcessId] = job;
  }
  im.waiter = std::thread([process = pi.hProcess, pid = pi.dwProcessId, pc, close = api.close, exit = im.exit] {
    WaitForSingleObject(process, INFINITE);
    GetExitCodeProcess(process, &exit->code);
    {
      std::lock_guard lock(runningMu);
      if (HANDLE job = running()[pid]) releaseJob(job);
      running().erase(pid);
      CloseHandle(process);
    }
    // Only now does the output pipe reach its end.
    close(pc);
    SetEvent(exit->done.h);
  });
  return proc;
}

// The program is started directly, in a job of its own: nothing to ready.
void Prepare() {}

void Kill(std::int64_t pid) {
  std::lock_guard lock(runningMu);
  if (pid <= 0 || pid > MAXDWORD) return;
  const auto it = running().find(static_cast<DWORD>(pid));
  if (it == running().end()) return;
  if (it->second)
    endJob(it->second);
  else
    (void)Command("taskkill", {"/T", "/F", "/PID", std::to_string(pid)}).run();
}

struct Child::Impl {
  Handle process;
  std::mutex mu;
  std::optional<DWORD> code;
};

Result<std::int64_t> Child::wait() {
  if (!impl) return std::unexpected(Error::make("no process"));
  std::lock_guard lock(impl->mu);
  if (!impl->code) {
    DWORD code = 0;
    if (WaitForSingleObject(impl->process.h, INFINITE) != WAIT_OBJECT_0 ||
        !GetExitCodeProcess(impl->process.h, &code))
      return std::unexpected(sysError("wait for process " + std::to_string(pid)));
    impl->code = code;
  }
  return std::int64_t{*impl->code};
}

namespace {

// The installer's environment block with adds put in, each replacing an
// entry of the same name (names compare without case, as Windows does).
std::wstring environmentBlock(const std::vector<std::string>& adds) {
  std::vector<std::wstring> env;
  if (wchar_t* block = GetEnvironmentStringsW()) {
    for (const wchar_t* e = block; *e; e += wcslen(e) + 1) env.emplace_back(e);
    FreeEnvironmentStringsW(block);
  }
  // An entry's name ends at the first "=" after its first character: the
  // hidden per-drive entries start with one.
  auto nameOf = [](const std::wstring& e) { return lower(e.substr(0, e.find(L'=', 1))); };
  for (const std::string& add : adds) {
    const std::wstring w = widen(add);
    std::erase_if(env, [&](const std::wstring& e) { return nameOf(e) == nameOf(w); });
    env.push_back(w);
  }
  std::ranges::stable_sort(env, {}, nameOf);
  std::wstring block;
  for (const std::wstring& e : env) block += e + L'\0';
  block += L'\0';
  return block;
}

// Starts cmd hidden, with its standard output on out when given (the only
// handle it inherits).
Result<Child> spawn(const Cmd& cmd, HANDLE out) {
  auto program = lookPath(cmd.dir, cmd.name);
  if (!program) return std::unexpected(program.error());
  auto line = quoteArgs(narrow(*program), cmd.args);
  if (!line) return std::unexpected(line.error());
  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESHOWWINDOW;
  si.StartupInfo.wShowWindow = SW_HIDE;
  AttrList attrs;
  DWORD flags = CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT;
  if (out) {
    if (auto made = attrs.make(1); !made) return std::unexpected(made.error());
    if (!UpdateProcThreadAttribute(attrs.get(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, &out, sizeof out, nullptr,
                                   nullptr))
      return std::unexpected(sysError("set inherited handles"));
    si.lpAttributeList = attrs.get();
    si.StartupInfo.dwFlags |= STARTF_USESTDHANDLES;
    si.StartupInfo.hStdOutput = out;
    flags |= EXTENDED_STARTUPINFO_PRESENT;
  }
  std::wstring cmdline = widen(*line);
  std::vector<std::string> adds = cmd.env;
  adds.insert(adds.begin(), percentEntry);
  std::wstring env = environmentBlock(adds);
  const std::wstring wdir = widen(cmd.dir);
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(nullptr, cmdline.data(), nullptr, nullptr, out != nullptr, flags,
                      env.data(), wdir.empty() ? nullptr : wdir.c_str(), &si.StartupInfo,
                      &pi))
    return std::unexpected(sysError("start " + narrow(*program)));
  CloseHandle(pi.hThread);
  Child child;
  child.pid = pi.dwProcessId;
  child.impl = std::make_shared<Child::Impl>();
  child.impl->process = Handle(pi.hProcess);
  return child;
}

} // namespace

Result<Child> Cmd::start() const { return spawn(*this, nullptr); }

Result<std::string> Cmd::output() const {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE r = nullptr, w = nullptr;
  if (!CreatePipe(&r, &w, &sa, 0)) return std::unexpected(sysError("make output pipe"));
  Handle readEnd(r), writeEnd(w);
  SetHandleInformation(r, HANDLE_FLAG_INHERIT, 0);
  auto child = spawn(*this, w);
  if (!child) return std::unexpected(child.error());
  writeEnd = Handle();
  std::string out;
  char buf[4096];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(r, buf, sizeof buf, &got, nullptr)) {
      const DWORD err = GetLastError();
      if (err == ERROR_BROKEN_PIPE) break;  // the child has closed its end
      const Error e = sysError("read output of " + name, err);
      readEnd = Handle();
      (void)child->wait();
      return std::unexpected(e);
    }
    if (got == 0) break;
    out.append(buf, got);
  }
  if (auto st = exitStatus(child->wait()); !st) return std::unexpected(st.error());
  return out;
}

bool found(const std::string& name) { return lookPath("", name).has_value(); }

} // namespace kestro::term
