#include "app/jabcheck/files.h"

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

#include "app/jabcheck/archives.h"
#include "formats/check.h"
#include "platform/platform.h"

namespace {

// Where a report's part begins among its bytes, and its status: a file's report is one part, an
// archive's one for each member checked or in trouble. Each goes out as a report of its own, for
// the form to admit and count.
struct Part {
  std::uint64_t at;
  int status;
};

// The parts a pending report holds before the first of them must go out.
constexpr int kParts = 8;

// A file's report on its way out. Each thread writes the report of the file it checks into a
// pending report of its own, which goes out once every file before it has gone out: one that
// fills first waits for its turn, goes out in part, and fills again. Its complaint on standard
// error (a file that cannot be opened or read) goes out where it stood among its lines.
// A large file holds back the reports of the files after it until it is done, and with them the
// threads that check those files, once every pending report is taken: many a thread let the
// others go on checking small files meanwhile.
struct PendingReport {
  std::size_t index;     // the file's place among the names
  const char* name;      // its name: the command line's, or in the pool of listed names
  std::size_t name_end;  // where its room in the pool ends (the pool's bytes taken so far)
  char* text;            // kHeldReport bytes
  Buffer out;
  bool done;
  int status;
  bool started;        // its first bytes went out (or were left out)
  bool dropped;        // the form left it out: none of it goes out
  std::uint64_t gone;  // its bytes that went out
  bool complains;      // a file that could not be opened or read: its line on stderr
  bool opened;         // (then: it could not be read)
  int error;
  std::uint64_t complaint_at;  // where among its bytes the line stands
  bool complained;
  Part parts[kParts];  // its parts not yet gone out whole, from the one going out
  int part_count;
  int next_part;  // the first of them whose bytes have not begun to go out
  // What it counts: the files checked (an archive's members), by status, the archives read and
  // the members skipped.
  int files;
  int counts[kStatuses];
  int archives;
  std::uint64_t skipped[kSkippedKinds];
};

// What each thread checks a file in.
struct Worker {
  CheckSpace space;
  Verdict verdict;
  bool judged;  // the verdict was worked out for the form, while the file was open
  FileReport file;
  ArchiveSpace archive;
  PendingReport* pending;  // the report of the file under check
};

// The names a thread takes at once, when there are many: each take holds a lock that every
// thread takes.
constexpr int kTakeAtOnce = 4;

// Room in the pool of listed names for a name of a common length, in each pending report.
constexpr std::size_t kCommonName = 256;

// The listed names of the files under way, one after another in a ring, each freed as its
// report goes out, in the order they were taken. Sized so that a longest name always fits once
// the reports before it have gone out.
struct NamePool {
  char* bytes;
  std::size_t size;
  std::size_t taken;               // the bytes taken so far (grows under OrderedOutput::taking)
  std::atomic<std::size_t> freed;  // of them, those freed (grows under OrderedOutput::m)
};

// The list's bytes read but not yet taken as names: read as they come, as much as the list has
// at a time, so that a name costs no call into the system, nor one for each of its bytes.
constexpr std::size_t kListRead = 1 << 16;
struct ListBytes {
  char* bytes;  // kListRead of them
  std::size_t at;
  std::size_t end;
  bool over;   // the list has ended
  char* name;  // the name being read, kLongestName bytes
};

// The files under way: names taken in order, reports going out in the same order. The thread
// that holds `taking` takes the next name; the one that set `sending`, under `m`, sends reports
// out, and it alone touches the run's tallies meanwhile.
struct OrderedOutput {
  ReportForm* form;
  RunTally* run;
  Names* names;
  PendingReport* pending;
  std::size_t reports;  // of pending
  int jobs;
  std::mutex taking;
  std::mutex m;
  std::condition_variable changed;   // a report went out, or the report failed
  std::atomic<std::size_t> taken;    // the names taken (grows under `taking`)
  std::atomic<std::size_t> written;  // the files whose reports went out (grows under m)
  std::atomic<bool> ended;   // no more names will be taken: none are left, or the report failed
  std::atomic<bool> failed;  // the report failed
  bool sending;              // a thread is sending reports out (under m), and no other may
  int status;
  char* last_name;  // kLongestName bytes: the file whose report goes out, or went out last
};

// What make_room took, for the whole run.
struct Room {
  std::unique_ptr<Worker[]> workers;
  std::unique_ptr<PendingReport[]> pending;
  std::unique_ptr<char[]> texts;
  std::unique_ptr<char[]> last_name;
  std::unique_ptr<char[]> names;  // the pool, then the list's bytes, then the name being read
  std::size_t pool_size;
};

Room room;
OrderedOutput output;
NamePool pool;
ListBytes list_bytes;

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

// Reads the next name into list_bytes.name, and its length into *length; false at the end of
// the list, or when it cannot be read. A name longer than the buffer is one no system has, and
// is taken as the trouble it is.
bool next_name(Names* l, std::size_t* length) {
  ListBytes& b = list_bytes;
  std::size_t n = 0;
  for (;;) {
    if (b.at == b.end && !b.over) {
      const long got = read_list(l->f, b.bytes, kListRead);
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
    if (n + run < kLongestName) std::memcpy(b.name + n, from, run);
    n += run;
    b.at += run;
    if (nul != nullptr) {
      ++b.at;
      break;
    }
  }
  if (b.at == b.end && b.over && n == 0) return false;
  if (n + 1 > kLongestName) {
    l->failed = true;
    l->error = ENAMETOOLONG;
    return false;
  }
  b.name[n] = '\0';
  *length = n;
  return true;
}

// The pool's bytes that a name of length bytes takes next: its own and its zero, and the room
// before the pool's end when it does not fit there.
std::size_t pool_need(std::size_t length) {
  const std::size_t at = pool.taken % pool.size;
  return (at + length + 1 > pool.size ? pool.size - at : 0) + length + 1;
}

std::size_t pool_free() { return pool.size - (pool.taken - pool.freed); }

// Room in the pool for a name of length bytes, once the reports before have freed it: where it
// goes, or null when no more names will be taken. Room that would run past the pool's end is
// skipped, and freed with the name.
char* pool_room(std::size_t length) {
  const std::size_t need = pool_need(length);
  if (pool_free() < need) {
    std::unique_lock<std::mutex> hold(output.m);
    output.changed.wait(hold, [need] { return output.ended || pool_free() >= need; });
    if (output.ended) return nullptr;
  }
  const std::size_t at = pool.taken % pool.size;
  pool.taken += need;
  return pool.bytes + (need > length + 1 ? 0 : at);
}

// Puts bytes from to to of the report's text into the output: a line at a time for a form that
// writes lines, each line then out at once.
void put_text(PendingReport* p, std::size_t from, std::size_t to) {
  Buffer* out = output.run->out;
  if (p->dropped) return;
  if (output.form->holds()) {
    output.form->hold(output.run, p->text + from, to - from);
    return;
  }
  if (!output.form->by_line()) {
    put(out, p->text + from, to - from);
    return;
  }
  while (from < to) {
    const void* end = std::memchr(p->text + from, '\n', to - from);
    const std::size_t next =
        end == nullptr ? to : static_cast<std::size_t>(static_cast<const char*>(end) - p->text) + 1;
    put(out, p->text + from, next - from);
    if (end != nullptr) flush(out);
    from = next;
  }
}

// Puts bytes from to to of the report's text out, with its complaint where it stands among them.
void put_part(PendingReport* p, std::size_t from, std::size_t to) {
  if (p->complains && !p->complained && p->complaint_at <= p->gone + to) {
    const std::size_t at = static_cast<std::size_t>(p->complaint_at - p->gone);
    put_text(p, from, at);
    complain(p->opened ? "cannot read " : "cannot open ", p->name, ": ", error_words(p->error));
    p->complained = true;
    from = at;
  }
  put_text(p, from, to);
}

// Sends the first n bytes of the report's text out, each part of it admitted by the form as its
// first bytes go out (a part with none is not). Only the report whose turn it is goes out, from
// the thread that is sending.
void send(PendingReport* p, std::size_t n) {
  RunTally& run = *output.run;
  if (!p->started) {
    // Its own copy: the name goes with the pending report. Only the name's bytes: a copy of the
    // whole buffer for each file would hold every thread back.
    const std::size_t length = strnlen(p->name, kLongestName - 1);
    std::memcpy(output.last_name, p->name, length);
    output.last_name[length] = '\0';
    run.last_name = output.last_name;
  }
  for (std::size_t from = 0; from < n;) {
    // The part that the next byte belongs to: the last one that begins at it or before.
    int k = p->next_part;
    while (k < p->part_count && p->parts[k].at <= p->gone + from) ++k;
    if (k > p->next_part) {
      if (p->started && !p->dropped) output.form->held(&run);
      p->started = true;
      p->dropped = !output.form->admit(&run, p->parts[k - 1].status);
      p->next_part = k;
    }
    const std::size_t to =
        k < p->part_count ? static_cast<std::size_t>(p->parts[k].at - p->gone) : n;
    put_part(p, from, to < n ? to : n);
    from = to < n ? to : n;
  }
  if (p->complains && !p->complained && p->complaint_at <= p->gone + n) put_part(p, n, n);
  std::memmove(p->text, p->text + n, p->out.size - n);
  p->out.size -= n;
  p->gone += n;
  if (run.out->failed) output.failed = output.ended = true;
}

// The report's file is done: its report goes out when its turn has come, and so do those after
// it that are done. The thread that sends them holds the output while it writes, outside the
// lock, which others take meanwhile only to say that their files are done.
void finish(PendingReport* p) {
  std::unique_lock<std::mutex> hold = hold_soon(output.m);
  p->done = true;
  if (output.sending || output.written != p->index) return;  // the sender takes it in turn
  output.sending = true;
  RunTally& run = *output.run;
  for (;;) {
    PendingReport* h = &output.pending[output.written % output.reports];
    hold.unlock();
    if (!output.failed) {
      send(h, h->out.size);
      if (h->started && !h->dropped) output.form->held(&run);
      run.files += h->files;
      for (int status = 0; status < kStatuses; ++status) run.counts[status] += h->counts[status];
      if (h->counts[kStatusTrouble] > 0) run.checked_all = false;
      if (h->files > 0 && kStatusFacts[h->status].severity > kStatusFacts[output.status].severity) {
        output.status = h->status;
      }
      run.archives_read += h->archives;
      for (int k = 0; k < kSkippedKinds; ++k) run.skipped[k] += h->skipped[k];
    }
    hold.lock();
    pool.freed = h->name_end;
    ++output.written;
    if (output.written == output.taken || !output.pending[output.written % output.reports].done) {
      break;
    }
  }
  output.sending = false;
  output.changed.notify_all();
}

// A report that is full, in the thread that fills it: once its turn has come, what it holds
// goes out, up to its last line end, or whole when it holds none.
void report_full(Buffer* b, void* context) {
  PendingReport* p = static_cast<PendingReport*>(context);
  std::unique_lock<std::mutex> hold(output.m);
  output.changed.wait(
      hold, [p] { return (output.written == p->index && !output.sending) || output.failed; });
  if (output.failed) {
    b->size = 0;  // nothing goes out any more
    return;
  }
  output.sending = true;
  hold.unlock();
  std::size_t n = b->size;
  while (n > 0 && b->text[n - 1] != '\n') --n;
  send(p, n > 0 ? n : b->size);
  hold.lock();
  output.sending = false;
  output.changed.notify_all();
}

// The next name, in a free pending report; null when there are no more. The list is read
// outside the output's lock, so that a list that comes slowly, down a pipe, holds back no report.
// A name after the first of a batch is taken only when it is at hand, with room for it: a thread
// that waited while it held names not yet checked could wait for itself.
PendingReport* take_one(bool first) {
  const std::size_t index = output.taken;
  if (output.ended) return nullptr;
  // A pending report is free once the one it held has gone out; seldom is none free.
  if (index - output.written >= output.reports) {
    if (!first) return nullptr;
    std::unique_lock<std::mutex> hold(output.m);
    output.changed.wait(
        hold, [index] { return output.ended || index - output.written < output.reports; });
    if (output.ended) return nullptr;
  }
  PendingReport* p = &output.pending[index % output.reports];
  Names* names = output.names;
  const char* name = nullptr;
  if (names->f == nullptr && index < static_cast<std::size_t>(names->count)) {
    name = names->given[index];
  }
  if (names->f != nullptr) {
    const ListBytes& b = list_bytes;
    const bool at_hand = std::memchr(b.bytes + b.at, '\0', b.end - b.at) != nullptr &&
                         pool_free() >= pool_need(kLongestName);
    if (!first && !at_hand) return nullptr;
    std::size_t length = 0;
    if (next_name(names, &length)) {
      char* listed = pool_room(length);
      if (listed == nullptr) return nullptr;
      std::memcpy(listed, list_bytes.name, length + 1);
      name = listed;
    }
  }
  if (name == nullptr) {
    output.ended = true;
    return nullptr;
  }
  p->index = index;
  p->name = name;
  p->name_end = pool.taken;
  p->out = {nullptr, p->text, kHeldReport, 0, false, report_full, p};
  p->done = p->started = p->dropped = p->complains = p->complained = false;
  p->gone = 0;
  p->part_count = p->next_part = 0;
  p->files = p->archives = 0;
  for (int& count : p->counts) count = 0;
  for (std::uint64_t& count : p->skipped) count = 0;
  p->status = kStatusInoculated;
  output.taken = index + 1;  // the report is ready for finish() to see
  return p;
}

// Takes names into batch, in order: one, or kTakeAtOnce when there are names enough for every
// thread to take as many. Returns how many.
int take(PendingReport* (&batch)[kTakeAtOnce]) {
  const std::unique_lock<std::mutex> taker = hold_soon(output.taking);
  const Names& names = *output.names;
  const std::size_t enough = static_cast<std::size_t>(output.jobs) * kTakeAtOnce;
  const bool plenty = names.f == nullptr
                          ? static_cast<std::size_t>(names.count) - output.taken >= enough
                          : list_bytes.end - list_bytes.at >= enough * kCommonName;
  const int most = plenty ? kTakeAtOnce : 1;
  int n = 0;
  for (PendingReport* p = nullptr; n < most && (p = take_one(n == 0)) != nullptr;) batch[n++] = p;
  return n;
}

void on_map(const ProgramMap& map, void* context) {
  Worker* w = static_cast<Worker*>(context);
  w->file.map = &map;
  output.form->map(&w->file);
}

void on_finding(const Finding& f, void* context) {
  Worker* w = static_cast<Worker*>(context);
  output.form->finding(&w->file, f);
  ++w->file.findings;
}

// The verdict, worked out once the check has decided the file's row, for a form that reads the
// file again.
void on_judged(const FileAt* bytes, const CheckResult& result, void* context) {
  Worker* w = static_cast<Worker*>(context);
  verdict_of(result, &w->verdict);
  w->judged = true;
  output.form->judged(&w->file, bytes, w->verdict);
}

// Waits for the report's turn, then sends what it holds; false when nothing goes out any more.
// The report then stays the one going out until let_go.
bool send_in_turn(PendingReport* p) {
  std::unique_lock<std::mutex> hold(output.m);
  output.changed.wait(
      hold, [p] { return (output.written == p->index && !output.sending) || output.failed; });
  if (output.failed) {
    p->out.size = 0;
    return false;
  }
  output.sending = true;
  hold.unlock();
  send(p, p->out.size);
  return true;
}

void let_go() {
  const std::unique_lock<std::mutex> hold(output.m);
  output.sending = false;
  output.changed.notify_all();
}

// A part of the report begins: a file's, a member's, or an archive's in trouble. A part before
// it that wrote nothing (an inoculated member, to --quiet) gives it its place. Once the parts
// fill, those whose bytes have begun to go out are done with (the form admitted them); when none
// has, the report waits for its turn and sends them all.
void begin_part(PendingReport* p) {
  const std::uint64_t at = p->gone + p->out.size;
  if (p->part_count > p->next_part && p->parts[p->part_count - 1].at == at) --p->part_count;
  if (p->part_count == kParts) {
    std::memmove(p->parts, p->parts + p->next_part,
                 sizeof p->parts[0] * static_cast<std::size_t>(kParts - p->next_part));
    p->part_count -= p->next_part;
    p->next_part = 0;
  }
  if (p->part_count == kParts) {
    if (send_in_turn(p)) let_go();
    p->part_count = p->next_part = 0;
  }
  p->parts[p->part_count++] = {at, kStatusInoculated};
}

// A part's status, once it is judged, before its last bytes are written.
void end_part(PendingReport* p, int status) {
  p->parts[p->part_count - 1].status = status;
  ++p->files;
  ++p->counts[status];
  if (kStatusFacts[status].severity > kStatusFacts[p->status].severity) p->status = status;
}

// Starts the form's report of a file, or of an archive's member.
void begin_file(Worker* w, PendingReport* p, const char* const* parts, int count) {
  FileReport& file = w->file;
  file.out = &p->out;
  file.name = parts[0];
  file.parts = parts;
  file.part_count = count;
  file.map = nullptr;
  file.findings = 0;
  begin_part(p);
  output.form->file(&file);
}

// The check of a file or of a member, through its report.
void check_one(Worker* w, PendingReport* p, const char* const* parts, int count,
               const unsigned char* bytes, std::uint64_t size) {
  ReportForm* form = output.form;
  begin_file(w, p, parts, count);
  w->judged = false;
  const CheckSinks sinks = {on_map, on_finding, w, form->reads_again() ? on_judged : nullptr};
  const CheckResult result = count > 1 ? check_bytes(bytes, size, sinks, &w->space)
                                       : check_file(p->name, sinks, &w->space);
  Verdict& v = w->verdict;
  if (w->judged) {
    v.result = &result;  // the same result, now the caller's
  } else {
    verdict_of(result, &v);
  }
  if (v.status == kStatusTrouble) {
    p->complains = true;
    p->opened = result.read != ReadExtent::none;
    p->error = result.error;
    p->complaint_at = p->gone + p->out.size;
  }
  end_part(p, v.status);  // before the report can first go out, for the form to admit it
  form->file_end(&w->file, v);
}

void on_member(const char* const* parts, int count, const unsigned char* bytes, std::uint64_t size,
               void* context) {
  Worker* w = static_cast<Worker*>(context);
  check_one(w, w->pending, parts, count, bytes, size);
}

// An archive, or a member, that cannot be read: trouble, with the archive library's words, its
// line on standard error where it stands among the report's.
void on_trouble(const char* const* parts, int count, const char* why, void* context) {
  Worker* w = static_cast<Worker*>(context);
  PendingReport* p = w->pending;
  begin_file(w, p, parts, count);
  ProgramMap& map = w->space.map;
  start_map(&map);
  map.state = TableState::unreadable;
  CheckResult result = {};
  result.row = Row::cannot_read;
  result.slice = result.area = -1;
  result.read = ReadExtent::part;
  result.map = &map;
  result.facts.broken = -1;
  Verdict& v = w->verdict;
  verdict_of(result, &v);
  std::snprintf(v.reason, sizeof v.reason, "cannot read: %s", why);
  v.error = why;
  end_part(p, v.status);
  if (send_in_turn(p)) {
    complain_parts("cannot read ", parts, count, ": ", why);
    let_go();
  }
  output.form->file_end(&w->file, v);
}

void on_skipped(Skipped why, void* context) {
  ++static_cast<Worker*>(context)->pending->skipped[why];
}

// Checks one named file, its report into its pending report: with --archives, each member of an
// archive in turn.
void check_into(Worker* w, PendingReport* p) {
  w->pending = p;
  if (output.run->archives) {
    ArchiveTally tally = {};
    const bool archive =
        walk_archive(p->name, &w->archive, {on_member, on_trouble, on_skipped, w}, &tally);
    p->archives += tally.archives;
    if (archive) return;
  }
  check_one(w, p, &p->name, 1, nullptr, 0);
}

void work(void*, int index) {
  Worker* w = &room.workers[static_cast<std::size_t>(index)];
  PendingReport* batch[kTakeAtOnce];
  for (int n = take(batch); n > 0; n = take(batch)) {
    // A report that can no longer be written ends the batch too: no more files are opened.
    for (int k = 0; k < n && !output.failed; ++k) {
      check_into(w, batch[k]);
      finish(batch[k]);
    }
  }
}

// Takes the memory for jobs threads; false when it cannot be had.
bool take_room(ReportForm* form, const RunTally& run, int jobs) {
  const bool listed = run.list != nullptr;
  const std::size_t reports =
      static_cast<std::size_t>(kHeldReportsPerJob) * static_cast<std::size_t>(jobs) + 1;
  // Room in the pool for names of a common length in each report, and for any two longest.
  room.pool_size = listed ? reports * kCommonName + 2 * (kLongestName + 1) : 0;
  room.workers.reset(new (std::nothrow) Worker[static_cast<std::size_t>(jobs)]);
  room.pending.reset(new (std::nothrow) PendingReport[reports]);
  room.texts.reset(new (std::nothrow) char[reports * kHeldReport]);
  room.last_name.reset(new (std::nothrow) char[kLongestName]);
  room.names.reset(listed ? new (std::nothrow) char[room.pool_size + kListRead + kLongestName]
                          : nullptr);
  if (room.workers == nullptr || room.pending == nullptr || room.texts == nullptr ||
      room.last_name == nullptr || (listed && room.names == nullptr) ||
      !form->make_room(run, jobs)) {
    return false;
  }
  // Room left for the threads' stacks and the files' streams, so that taking these later does
  // not fail for want of address space: tried, and let go.
  constexpr std::size_t kStreams = 1 << 20;
  const std::unique_ptr<char[]> headroom(
      new (std::nothrow) char[static_cast<std::size_t>(jobs) * kJobStack + kStreams]);
  if (headroom == nullptr) return false;
  static_cast<volatile char*>(headroom.get())[0] = 0;  // an allocation the compiler keeps
  for (std::size_t k = 0; k < reports; ++k) room.pending[k].text = &room.texts[k * kHeldReport];
  return true;
}

}  // namespace

int make_room(ReportForm* form, const RunTally& run, int jobs) {
  for (; jobs > 0; jobs /= 2) {
    if (take_room(form, run, jobs)) return jobs;
  }
  return 0;
}

int check_files(ReportForm* form, RunTally* run, Names* names, int jobs) {
  output.form = form;
  output.run = run;
  output.names = names;
  output.pending = room.pending.get();
  output.jobs = jobs;
  output.reports =
      static_cast<std::size_t>(kHeldReportsPerJob) * static_cast<std::size_t>(jobs) + 1;
  output.taken = 0;
  output.written = 0;
  output.ended = false;
  output.failed = false;
  output.sending = false;
  output.status = kStatusInoculated;
  output.last_name = room.last_name.get();
  char* const names_room = room.names.get();
  pool.bytes = names_room;
  pool.size = room.pool_size;
  pool.taken = 0;
  pool.freed = 0;
  if (names_room != nullptr) {
    list_bytes = {names_room + room.pool_size, 0, 0, false,
                  names_room + room.pool_size + kListRead};
  }
  for (int i = 0; i < jobs; ++i) {
    Worker& w = room.workers[static_cast<std::size_t>(i)];
    w.file.worker = i;
    w.archive = {};
    // An archive's compression is undone on the cores that the other threads leave.
    w.archive.threads = usable_cores() / jobs > 1 ? usable_cores() / jobs : 1;
  }
  run_side_by_side(jobs, work, nullptr, kJobStack);
  for (int i = 0; i < jobs; ++i)
    free_archive_space(&room.workers[static_cast<std::size_t>(i)].archive);
  return output.status;
}
