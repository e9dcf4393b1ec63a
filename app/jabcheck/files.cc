#include "app/jabcheck/files.h"

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "formats/check.h"
#include "platform/platform.h"

namespace {

// A file's report on its way out. Each thread writes the report of the file it checks into a
// slot of its own, which goes out once every file before it has gone out: a slot that fills
// first waits for its turn, goes out in part, and fills again. Its complaint on standard error
// (a file that cannot be opened or read) goes out where it stood among its lines.
// A large file holds back the reports of the files after it until it is done: eight slots a
// thread let the others check small files meanwhile (on /usr/lib, with 15 threads, 0.55 s
// against 0.81 s with two a thread; 32 gained nothing more). A slot's bytes are touched only as
// far as they are written.
constexpr std::size_t kSlotText = 1 << 16;
constexpr int kSlotsPerJob = 8;
constexpr int kMostSlots = kSlotsPerJob * kMostJobs + 1;

struct Slot {
  std::size_t index;  // the file's place among the names
  const char* name;
  char listed[kLongestName];  // a name from the list
  char text[kSlotText];
  Buffer out;
  Report* by;  // the report it is written by, while its file is checked
  bool done;
  int status;
  bool item;           // its report is one of its form's items
  bool started;        // its first bytes went out (or were left out)
  bool dropped;        // an item past the most: none of it goes out
  std::uint64_t gone;  // its bytes that went out
  bool complains;      // a file that could not be opened or read: its line on stderr
  bool opened;         // (then: it could not be read)
  int error;
  std::uint64_t complaint_at;  // where among its bytes the line stands
  bool complained;
};

// What each thread checks a file in.
struct Worker {
  CheckSpace space;
  Verdict verdict;
  bool judged;  // the verdict was worked out for the form, while the file was open
  Report report;
};

// The files under way: names taken in order, slots going out in the same order. The thread
// that holds `taking` takes the next name; the one that holds `m` sends reports out.
struct Line {
  Report* r;  // the report, which the slots go out to
  Names* names;
  std::size_t slots;
  std::mutex taking;
  std::mutex m;
  std::condition_variable changed;   // a report went out, or the report failed
  std::atomic<std::size_t> taken;    // the names taken (grows under `taking`)
  std::atomic<std::size_t> written;  // the files whose reports went out (grows under m)
  std::atomic<bool> ended;  // no more names will be taken: none are left, or the report failed
  int status;
  char name[kLongestName];  // the file whose report goes out, or went out last
};

Slot slots[kMostSlots];
Worker workers[kMostJobs];
Line line;

// Takes m, trying a while before sleeping: each lock is held for a moment at a time, once or
// twice a file, and a thread put to sleep and woken for each would cost more than the file.
std::unique_lock<std::mutex> hold_soon(std::mutex& m) {
  constexpr int kTries = 64;
  for (int i = 0; i < kTries; ++i) {
    if (m.try_lock()) return std::unique_lock<std::mutex>(m, std::adopt_lock);
    std::this_thread::yield();
  }
  return std::unique_lock<std::mutex>(m);
}

// The list's bytes read but not yet taken as names: read as they come, as much as the list has
// at a time, so that a name costs no call into the system, nor one for each of its bytes.
struct ListBytes {
  char bytes[1 << 16];
  std::size_t at;
  std::size_t end;
  bool over;  // the list has ended
};

ListBytes list_bytes;

// Reads the next name into name; false at the end of the list, or when it cannot be read. A name
// longer than the buffer is one no system has, and is taken as the trouble it is.
bool next_name(Names* l, char (&name)[kLongestName]) {
  ListBytes& b = list_bytes;
  std::size_t n = 0;
  for (;;) {
    if (b.at == b.end && !b.over) {
      const long got = read_list(l->f, b.bytes, sizeof b.bytes);
      if (got < 0) {
        l->failed = true;
        l->error = errno;
        return false;
      }
      b.at = 0;
      b.end = static_cast<std::size_t>(got);
      b.over = got == 0;
    }
    if (b.at == b.end) break;  // the list's end
    const char* from = b.bytes + b.at;
    const void* nul = std::memchr(from, '\0', b.end - b.at);
    const std::size_t run = nul == nullptr
                                ? b.end - b.at
                                : static_cast<std::size_t>(static_cast<const char*>(nul) - from);
    if (n + run < sizeof name) std::memcpy(name + n, from, run);
    n += run;
    b.at += run;
    if (nul != nullptr) {
      ++b.at;
      break;
    }
  }
  if (b.at == b.end && b.over && n == 0) return false;
  if (n + 1 > sizeof name) {
    l->failed = true;
    l->error = ENAMETOOLONG;
    return false;
  }
  name[n] = '\0';
  return true;
}

// Puts bytes from to to of the slot's text into the report: a line at a time for a form that
// writes lines, each line then out at once.
void put_text(Slot* s, std::size_t from, std::size_t to) {
  Buffer* out = line.r->out;
  if (s->dropped) return;
  if (!line.r->format->by_line) {
    put(out, s->text + from, to - from);
    return;
  }
  while (from < to) {
    const void* end = std::memchr(s->text + from, '\n', to - from);
    const std::size_t next =
        end == nullptr ? to : static_cast<std::size_t>(static_cast<const char*>(end) - s->text) + 1;
    put(out, s->text + from, next - from);
    if (end != nullptr) flush(out);
    from = next;
  }
}

// Sends the first n bytes of the slot's text out, with its complaint where it stands among them.
// Only the slot whose turn it is goes out; the line's lock is held.
void send(Slot* s, std::size_t n) {
  Report& r = *line.r;
  if (!s->started) {
    s->started = true;
    // Its own copy: the slot's name goes with the slot. Only the name's bytes: a copy of the
    // whole buffer for each file would hold every thread back.
    const std::size_t length = strnlen(s->name, sizeof line.name - 1);
    std::memcpy(line.name, s->name, length);
    line.name[length] = '\0';
    r.name = line.name;
    if (s->item && r.items == r.format->most_items) {
      s->dropped = true;
      ++r.left_out;
    } else if (s->item) {
      put(r.out, r.items++ == 0 ? r.format->first_item : r.format->next_item);
    }
  }
  std::size_t from = 0;
  if (s->complains && !s->complained && s->complaint_at <= s->gone + n) {
    const std::size_t at = static_cast<std::size_t>(s->complaint_at - s->gone);
    put_text(s, 0, at);
    complain(s->opened ? "cannot read " : "cannot open ", s->name, ": ", error_words(s->error));
    s->complained = true;
    from = at;
  }
  put_text(s, from, n);
  std::memmove(s->text, s->text + n, s->out.size - n);
  s->out.size -= n;
  s->gone += n;
  if (r.out->failed) line.ended = true;
}

// The slot's file is done: its report goes out when its turn has come, and so do those after it
// that are done.
void finish(Slot* s) {
  const std::unique_lock<std::mutex> hold = hold_soon(line.m);
  s->done = true;
  Report& r = *line.r;
  while (line.written < line.taken) {
    Slot* h = &slots[line.written % line.slots];
    if (!h->done) break;
    if (!r.out->failed) {
      send(h, h->out.size);
      ++r.files;
      ++r.counts[h->status];
      if (h->status == kStatusTrouble) r.checked_all = false;
      if (kStatusFacts[h->status].severity > kStatusFacts[line.status].severity) {
        line.status = h->status;
      }
    }
    ++line.written;
  }
  line.changed.notify_all();
}

// A slot that is full, in the thread that fills it: once its turn has come, what it holds goes
// out, up to its last line end, or whole when it holds none.
void slot_full(Buffer* b, void* context) {
  Slot* s = static_cast<Slot*>(context);
  s->item = s->by->item;
  std::unique_lock<std::mutex> hold(line.m);
  line.changed.wait(hold, [s] { return line.written == s->index || line.r->out->failed; });
  if (line.r->out->failed) {
    b->size = 0;  // nothing goes out any more
    return;
  }
  std::size_t n = b->size;
  while (n > 0 && b->text[n - 1] != '\n') --n;
  send(s, n > 0 ? n : b->size);
}

// The next name, in a free slot; null when there are no more. The list is read outside the
// line's lock, so that a list that comes slowly, down a pipe, holds back no report.
Slot* take() {
  const std::unique_lock<std::mutex> taker = hold_soon(line.taking);
  const std::size_t index = line.taken;
  if (line.ended) return nullptr;
  // A slot is free once the file it held has gone out; seldom is none free.
  if (index - line.written >= line.slots) {
    std::unique_lock<std::mutex> hold(line.m);
    line.changed.wait(hold, [index] { return line.ended || index - line.written < line.slots; });
    if (line.ended) return nullptr;
  }
  Slot* s = &slots[index % line.slots];
  Names* names = line.names;
  const char* name = nullptr;
  if (names->f == nullptr && index < static_cast<std::size_t>(names->count)) {
    name = names->given[index];
  }
  if (names->f != nullptr && next_name(names, s->listed)) name = s->listed;
  if (name == nullptr) {
    line.ended = true;
    return nullptr;
  }
  s->index = index;
  s->name = name;
  s->out = {nullptr, s->text, sizeof s->text, 0, false, slot_full, s};
  s->done = s->item = s->started = s->dropped = s->complains = s->complained = false;
  s->gone = 0;
  line.taken = index + 1;  // the slot is ready for finish() to see
  return s;
}

void on_map(const ProgramMap& map, void* context) {
  Report* r = &static_cast<Worker*>(context)->report;
  r->map = &map;
  if (r->format->map != nullptr) r->format->map(r);
}

void on_finding(const Finding& f, void* context) {
  Report* r = &static_cast<Worker*>(context)->report;
  if (r->format->finding != nullptr) r->format->finding(r, f);
  ++r->findings;
}

// The verdict, worked out once the check has decided the file's row, for a form that reads the
// file again.
void on_judged(std::FILE* f, const CheckResult& result, void* context) {
  Worker* w = static_cast<Worker*>(context);
  verdict_of(result, &w->verdict);
  w->judged = true;
  w->report.format->judged(&w->report, f, w->verdict);
}

// Checks one file, its report into its slot.
void check_into(Worker* w, Slot* s) {
  Report& r = w->report;  // a copy of the report, made before the threads started
  r.out = &s->out;
  r.name = s->name;
  r.map = nullptr;
  r.findings = 0;
  r.files = static_cast<int>(s->index);  // the files before it
  r.item = false;
  s->by = &r;
  if (r.format->file != nullptr) r.format->file(&r);
  w->judged = false;
  const CheckResult result = check_file(
      s->name, {on_map, on_finding, w, r.format->judged != nullptr ? on_judged : nullptr},
      &w->space);
  Verdict& v = w->verdict;
  if (w->judged) {
    v.result = &result;  // the same result, now the caller's
  } else {
    verdict_of(result, &v);
  }
  if (v.status == kStatusTrouble) {
    s->complains = true;
    s->opened = result.read != ReadExtent::none;
    s->error = result.error;
    s->complaint_at = s->gone + s->out.size;
  }
  r.format->file_end(&r, v);
  s->status = v.status;
  s->item = r.item;
}

void work(Worker* w) {
  for (Slot* s = take(); s != nullptr; s = take()) {
    check_into(w, s);
    finish(s);
  }
}

}  // namespace

int check_files(Report* r, Names* names, int jobs) {
  line.r = r;
  line.names = names;
  line.slots = static_cast<std::size_t>(kSlotsPerJob * jobs + 1);
  line.taken = 0;
  line.written = 0;
  line.ended = false;
  line.status = kStatusInoculated;
  list_bytes.at = list_bytes.end = 0;
  list_bytes.over = false;
  // Each thread's own copy: what the forms need of the report while a file is checked.
  for (int i = 0; i < jobs; ++i) workers[i].report = *r;
  // This thread is one of them.
  std::thread threads[kMostJobs];
  for (int i = 1; i < jobs; ++i) threads[i] = std::thread(work, &workers[i]);
  work(&workers[0]);
  for (int i = 1; i < jobs; ++i) threads[i].join();
  return line.status;
}
