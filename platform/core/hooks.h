#pragma once
// Hook lists: where a service lets others hook in (the keyboard's idle test, the idle waiter's
// flush and pump, delivery of pending interrupts), each hook is one entry of a HookList, and
// registering it gives a HookHandle that removes the entry when it is destroyed. Whoever hooks in
// owns its handle, so no one can overwrite another's hook, and a hook never outlives the object
// it calls into.
//
// Hooks run in the order they were registered. A hook may register or remove hooks (itself
// included) while the list runs: a removed entry is skipped at once and its function is
// destroyed when the run is over; one added during a run first runs in the next. A handle may
// outlive its list; removing it then does nothing.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace hooks_detail {

class Registry {
 public:
  virtual ~Registry() = default;
  virtual void Remove(std::uint64_t id) = 0;
};

}  // namespace hooks_detail

// A registration in a HookList: move-only; destroying it (or Reset) removes the hook.
class [[nodiscard]] HookHandle {
 public:
  HookHandle() = default;
  HookHandle(std::weak_ptr<hooks_detail::Registry> list, std::uint64_t id)
      : list_(std::move(list)), id_(id) {}
  ~HookHandle() { Reset(); }
  HookHandle(HookHandle&& other) noexcept
      : list_(std::move(other.list_)), id_(std::exchange(other.id_, 0)) {}
  HookHandle& operator=(HookHandle&& other) noexcept {
    if (this != &other) {
      Reset();
      list_ = std::move(other.list_);
      id_ = std::exchange(other.id_, 0);
    }
    return *this;
  }
  HookHandle(const HookHandle&) = delete;
  HookHandle& operator=(const HookHandle&) = delete;

  void Reset() {
    if (id_ == 0) return;
    if (auto list = list_.lock()) list->Remove(id_);
    list_.reset();
    id_ = 0;
  }
  bool Registered() const { return id_ != 0 && !list_.expired(); }

 private:
  std::weak_ptr<hooks_detail::Registry> list_;
  std::uint64_t id_ = 0;
};

template <typename Fn>
class HookList;

template <typename... Args>
class HookList<void(Args...)> {
 public:
  using Hook = std::function<void(Args...)>;

  HookList() : entries_(std::make_shared<Entries>()) {}
  // A list that goes while it runs (a hook ended its owner) lives on until the run is over.
  ~HookList() {
    if (entries_ && entries_->depth > 0) entries_->self = std::move(entries_);
  }
  HookList(const HookList&) = delete;
  HookList& operator=(const HookList&) = delete;

  HookHandle Add(Hook hook) {
    const std::uint64_t id = ++entries_->last_id;
    entries_->list.push_back(std::make_unique<Entry>(Entry{id, std::move(hook)}));
    return HookHandle(entries_, id);
  }

  // Runs every hook, in the order they were registered.
  void Run(Args... args) {
    // Should a hook end the list's owner, the entries keep themselves until the run is over
    // (see the destructor), so the run needs no reference of its own: it runs between every two
    // steps of the program.
    Entries& e = *entries_;
    // Hooks added while this runs sit past `count` and wait for the next run.
    const std::size_t count = e.list.size();
    Running running(e);
    for (std::size_t i = 0; i < count; ++i) {
      Entry& entry = *e.list[i];
      if (entry.hook) entry.hook(args...);
    }
  }

  bool Empty() const {
    for (const auto& entry : entries_->list)
      if (entry->hook) return false;
    return true;
  }

 private:
  struct Entry {
    std::uint64_t id;
    Hook hook;  // empty once removed during a run
  };
  struct Entries final : hooks_detail::Registry {
    // Entries are held by pointer so that a hook that adds another while it runs is not moved.
    std::vector<std::unique_ptr<Entry>> list;
    std::vector<Hook> removed;  // functions removed during a run, destroyed after it
    std::uint64_t last_id = 0;
    int depth = 0;
    std::shared_ptr<Entries> self;  // set when the list went during a run
    void Remove(std::uint64_t id) override {
      for (std::size_t i = 0; i < list.size(); ++i) {
        if (list[i]->id != id) continue;
        if (depth == 0) {
          list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
        } else {
          // The hook may be the one running now: keep its function alive until the run ends.
          removed.push_back(std::move(list[i]->hook));
          list[i]->hook = nullptr;
          stale = true;
        }
        return;
      }
    }
    // Whether a run left removed entries behind; most runs remove nothing, and the lists run
    // between every two steps of the program.
    bool stale = false;
    void Compact() {
      if (!stale) return;
      std::erase_if(list, [](const std::unique_ptr<Entry>& entry) { return !entry->hook; });
      removed.clear();
      stale = false;
    }
  };
  // Counts nested runs, and tidies up after the outermost one, also when a hook throws (a halt
  // in a test unwinds through the hooks).
  class Running {
   public:
    explicit Running(Entries& e) : e_(e) { ++e_.depth; }
    ~Running() {
      if (--e_.depth > 0) return;
      e_.Compact();
      // The last thing done here: a list that went during the run goes now.
      const std::shared_ptr<Entries> last = std::move(e_.self);
    }
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;

   private:
    Entries& e_;
  };

  std::shared_ptr<Entries> entries_;
};
