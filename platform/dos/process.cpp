/*
 * Keeps the program's own copies of its arguments and environment, and starts child programs from
 * them. Lookups and changes go through one map keyed by the folded name, so a variable set here
 * reaches children started by Exec but not the host's environ. Exec resolves the interpreter and
 * the batch file, builds the argument and environment arrays, spawns the child and blocks until it
 * ends.
 */
#include "platform/dos/process.h"

#include <malloc.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <utility>

#include "platform/dos/dos_files.h"

extern char** environ;

namespace {

constexpr std::size_t kEnvNameLength = 31;

// Names that agree in their first 31 characters, case aside, share one key and so are one
// variable. Only ASCII letters are folded; other bytes stay as they are.
std::string EnvKey(std::string_view name) {
  std::string key(name.substr(0, std::min(name.size(), kEnvNameLength)));
  for (char& c : key) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return key;
}

// A run of blanks counts as one separator, so no word is empty: "  a \t b" gives {a, b}. Quotes
// have no special meaning and stay in the word.
std::vector<std::string> SplitBlanks(std::string_view text) {
  std::vector<std::string> words;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    std::size_t start = i;
    while (i < text.size() && text[i] != ' ' && text[i] != '\t') ++i;
    if (i > start) words.emplace_back(text.substr(start, i - start));
  }
  return words;
}

}  // namespace

Process::Process(std::vector<std::string> args, std::vector<std::string> env, ExecHooks hooks)
    : args_(std::move(args)), hooks_(std::move(hooks)) {
  // Keeps one element at least, so that ProgramName has something to return and ArgCount gives 0,
  // not -1.
  if (args_.empty()) args_.emplace_back();
  for (const std::string& entry : env) {
    // The first '=' splits the entry, so "A=b=c" is A with the value "b=c". Entries with no name
    // are dropped.
    const std::size_t eq = entry.find('=');
    if (eq == std::string::npos || eq == 0) continue;
    std::string name = entry.substr(0, eq);
    // The first of two entries that differ only in case is the one a lookup finds.
    env_.emplace(EnvKey(name), std::make_pair(name, entry.substr(eq + 1)));
  }
}

Process Process::FromHost(int argc, char** argv) {
  std::vector<std::string> args;
  // A null pointer becomes an empty argument, so the later ones keep their numbers.
  for (int i = 0; i < argc; ++i) args.emplace_back(argv[i] ? argv[i] : "");
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) env.emplace_back(*e);
  return Process(std::move(args), std::move(env));
}

int Process::ArgCount() const {
  return static_cast<int>(args_.size()) - 1;
}

ShortStr Process::Arg(int n) const {
  // Arg(0) is empty too: the program name is not an argument here.
  if (n < 1 || n >= static_cast<int>(args_.size())) return {};
  return ShortStr(args_[static_cast<std::size_t>(n)]);
}

ShortStr Process::GetEnv(std::string_view name) const {
  return ShortStr(GetEnvHost(name));
}

// A variable set to nothing and one that is unset give the same result.
std::string Process::GetEnvHost(std::string_view name) const {
  auto it = env_.find(EnvKey(name));
  return it == env_.end() ? std::string() : it->second.second;
}

void Process::SetEnv(std::string_view name, std::string_view value) {
  if (name.empty()) return;
  const std::string key = EnvKey(name);
  auto it = env_.find(key);
  if (it != env_.end()) {
    // The spelling first stored stays: setting "PATH" over "Path" still hands "Path=..." to a
    // child.
    it->second.second = std::string(value);
  } else {
    env_.emplace(key, std::make_pair(std::string(name), std::string(value)));
  }
}

std::vector<std::string> Process::Environment() const {
  std::vector<std::string> out;
  out.reserve(env_.size());
  for (const auto& [key, entry] : env_) out.push_back(entry.first + "=" + entry.second);
  return out;
}

std::size_t Process::FreeHeap() const {
  const struct mallinfo2 info = mallinfo2();
  rlimit limit{};
  if (getrlimit(RLIMIT_DATA, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return kFreeHeapCap;
  std::size_t free_bytes = info.fordblks;
  // The arena size already includes its free chunks, so the room up to the limit does not count
  // them twice. With a limit of 1,000,000, 600,000 used and 100,000 of it free, the result is
  // 500,000.
  const std::size_t used = info.arena + info.hblkhd;
  // The comparison keeps the unsigned subtraction from wrapping when more is in use than the limit
  // allows.
  if (limit.rlim_cur > used) free_bytes += static_cast<std::size_t>(limit.rlim_cur - used);
  return std::min(free_bytes, kFreeHeapCap);
}

std::vector<std::string> Process::TailArguments(const ShortStr& tail) {
  std::vector<std::string> words = SplitBlanks(tail.view());
  // Only a separate first word counts as the switch; "/cNAME" stays whole.
  if (!words.empty() && (words[0] == "/c" || words[0] == "/C")) words.erase(words.begin());
  return words;
}

int Process::Exec(const ShortStr& program, const ShortStr& tail) {
  std::string interpreter;
  if (!program.empty()) {
    interpreter = hooks_.resolvePath ? hooks_.resolvePath(program) : program.str();
  } else {
    interpreter = GetEnvHost("COMSPEC");
    if (interpreter.empty()) interpreter = "/bin/sh";
  }
  // Leaves before the hooks run, so neither before nor after is called.
  if (interpreter.empty()) return dos::kFileNotFound;

  std::vector<std::string> words = TailArguments(tail);
  // The first word is the program the interpreter runs (the batch file): its DOS name becomes
  // the host file's path. The words go to the child as they are, never through a shell.
  if (!words.empty() && hooks_.resolvePath) {
    std::string host = hooks_.resolvePath(ShortStr(words[0]));
    // A name that does not resolve is passed on as typed.
    if (!host.empty()) words[0] = host;
  }
  std::vector<std::string> argv_text;
  argv_text.push_back(interpreter);
  argv_text.insert(argv_text.end(), words.begin(), words.end());
  // These pointers lead into argv_text, which must be complete by now and outlive the spawn;
  // adding to it later could move the strings.
  std::vector<char*> argv;
  for (std::string& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text = Environment();
  std::vector<char*> envp;
  for (std::string& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  if (hooks_.before) hooks_.before();
  pid_t pid = 0;
  // The path is used directly, with no search through PATH. The error is the return value, not
  // errno.
  const int err =
      posix_spawn(&pid, interpreter.c_str(), nullptr, nullptr, argv.data(), envp.data());
  if (err == 0) {
    int status = 0;
    // A signal can interrupt the wait, so it is repeated. The child's status is not passed on: a
    // child that ends with a failure code still makes Exec return 0.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  // Runs after a failed spawn as well, so each before is matched by an after.
  if (hooks_.after) hooks_.after();
  if (err == 0) return 0;
  return DosFiles::ErrnoToDos(err, dos::ErrnoUse::Exec);
}
