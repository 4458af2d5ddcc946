/*
 * Runs a per-texture work function over a list, either in sequence on the calling thread or on a
 * pool of worker threads. Workers claim indexes from a shared atomic counter. Each runs the work
 * on a working copy with a RecordingUiPort and marks its Slot done under the mutex. The calling
 * thread waits for the slots strictly in list order, replays each slot's messages, moves the copy
 * back into the original texture and rethrows a stored error. The Pool guard stops and joins the
 * workers on every way out, a rethrow included. Each worker also caps the OpenMP team size when an
 * OpenMP runtime is present.
 */
#include "editor/core/dxt/dxt_batch.h"

#include <dlfcn.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/temp_folder.h"

namespace txdv::editor {

namespace fs = std::filesystem;

namespace {

// Keeps what the work of one texture shows until the calling thread shows it. Nothing on the
// paths of this work asks a question; should one come, it gets the answer that changes nothing.
class RecordingUiPort : public UiPort {
public:
    MsgAnswer MessageBox(const std::string& text, MsgButtons buttons) override {
        shown_.emplace_back(text, buttons);
        switch (buttons) {
        case MsgButtons::Ok: return MsgAnswer::Ok;
        case MsgButtons::YesNo: return MsgAnswer::No;
        case MsgButtons::YesNoCancel: return MsgAnswer::Cancel;
        }
        return MsgAnswer::Cancel;
    }
    bool InputBox(const std::string&, const std::string&, std::string&) override { return false; }
    std::optional<fs::path> OpenFileDialog(const std::string&, const fs::path&) override { return std::nullopt; }
    std::optional<fs::path> SaveFileDialog(const std::string&, const fs::path&) override { return std::nullopt; }
    void ProgressShow(const std::string&, int) override {}
    void ProgressLabel(const std::string&) override {}
    void ProgressPosition(int) override {}
    void ProgressHide() override {}
    void ProcessEvents() override {}

    // Replays the messages in the order they were recorded. The exchange empties the recorder, so
    // a second call shows nothing again.
    void ShowOn(UiPort& ui) {
        for (const auto& [text, buttons] : std::exchange(shown_, {})) ui.MessageBox(text, buttons);
    }

private:
    std::vector<std::pair<std::string, MsgButtons>> shown_;
};

// The work gets this copy rather than the texture, so the original is unchanged until the calling
// thread takes the result back in list order. A texture after a failing one therefore keeps its
// old state.
std::unique_ptr<Ttxdimagepack> WorkingCopy(const Ttxdimagepack& from) {
    auto copy = std::make_unique<Ttxdimagepack>();
    copy->KeepLevel0 = from.KeepLevel0;
    copy->Name = from.Name;
    copy->AlphaName = from.AlphaName;
    copy->HasAlpha = from.HasAlpha;
    copy->DxtKind = from.DxtKind;
    copy->Picture = from.Picture;
    copy->Palette = from.Palette;
    copy->RasterFormat = from.RasterFormat;
    copy->AlphaOrFourCC = from.AlphaOrFourCC;
    copy->MipmapCount = from.MipmapCount;
    copy->Levels = from.Levels;
    return copy;
}

// Moves the large members and copies the scalars. The source is left moved-from; the caller resets
// it right after.
void TakeBack(Ttxdimagepack& to, Ttxdimagepack& from) {
    to.KeepLevel0 = from.KeepLevel0;
    to.Name = std::move(from.Name);
    to.AlphaName = std::move(from.AlphaName);
    to.HasAlpha = from.HasAlpha;
    to.DxtKind = from.DxtKind;
    to.Picture = std::move(from.Picture);
    to.Palette = from.Palette;
    to.RasterFormat = from.RasterFormat;
    to.AlphaOrFourCC = from.AlphaOrFourCC;
    to.MipmapCount = from.MipmapCount;
    to.Levels = std::move(from.Levels);
}

// libsquish spreads each image over an OpenMP team of its own. Textures already run side by side
// here, so each worker gives libsquish only its share of the cores instead of a team per call
// that fights the other workers for all of them.
void ShareCoresWithLibraries(unsigned workers) {
    using SetThreads = void (*)(int);
    // Looked up once per process. It is null when no OpenMP runtime is loaded, and then nothing is
    // set. For example, 8 cores and 3 workers give 8 / 3 = 2 threads each; 16 workers on 8 cores
    // give 0, raised to 1.
    static const auto setThreads = reinterpret_cast<SetThreads>(::dlsym(RTLD_DEFAULT, "omp_set_num_threads"));
    const unsigned cores = UsableCores();
    if (setThreads != nullptr) setThreads(static_cast<int>(std::max(1u, cores / workers)));
}

// Written by one worker only. The calling thread reads it only after seeing done under the mutex,
// and that lock orders the worker's writes to copy, shown and error before the read.
struct Slot {
    std::unique_ptr<Ttxdimagepack> copy;
    RecordingUiPort shown;
    std::exception_ptr error;
    bool done = false;
};

} // namespace

unsigned UsableCores() {
    // A process held to some cores (taskset, a container's share) gains nothing from more threads.
    cpu_set_t set;
    CPU_ZERO(&set);
    // A pid of 0 asks about the calling thread. hardware_concurrency may return 0, hence the floor
    // of 1.
    if (::sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
    return std::max(1u, std::thread::hardware_concurrency());
}

unsigned TextureWorkThreads(unsigned requested, std::size_t textures) {
    unsigned threads = requested != 0 ? requested : UsableCores();
    // Never more threads than textures. For example, a request of 0 on 8 cores with 3 textures
    // gives 3. No textures gives 1, so the sequential path runs an empty loop.
    if (textures < threads) threads = static_cast<unsigned>(std::max<std::size_t>(textures, 1));
    return threads;
}

void RunTextureWork(const std::vector<Ttxdimagepack*>& textures, const TextureWork& work, UiPort& ui,
                    unsigned threads) {
    const fs::path base = platform::TempFolder();
    const unsigned workers = TextureWorkThreads(threads, textures.size());
    if (workers <= 1) {
        for (std::size_t i = 0; i < textures.size(); ++i) {
            work(i, *textures[i], ui, base);
            ui.ProcessEvents();
            ui.ProgressPosition(static_cast<int>(i + 1));
        }
        return;
    }

    std::vector<Slot> slots(textures.size());
    std::mutex mutex;
    std::condition_variable finished;
    std::atomic<std::size_t> next{0};
    std::atomic<bool> stop{false};

    const auto worker = [&](unsigned number) {
        ShareCoresWithLibraries(workers);
        const fs::path folder = base / ("worker" + std::to_string(number));
        std::error_code ignored;
        fs::create_directories(folder, ignored);
        // Once stop is set, a worker finishes the texture in hand and claims no more. Indexes past
        // the end can be claimed by several workers and simply end the loop.
        while (!stop) {
            const std::size_t i = next++;
            if (i >= slots.size()) break;
            Slot& slot = slots[i];
            try {
                // The copy is made inside the try, so a failed copy is stored as that texture's
                // error and copy stays null.
                slot.copy = WorkingCopy(*textures[i]);
                work(i, *slot.copy, slot.shown, folder);
            } catch (...) {
                slot.error = std::current_exception();
            }
            {
                // done is set under the lock and notified after it. The waiter's predicate keeps a
                // wake-up that comes before the wait from being lost.
                const std::lock_guard lock(mutex);
                slot.done = true;
            }
            finished.notify_all();
        }
    };

    // Declared after everything the workers use, so they are stopped and joined first however
    // this function is left.
    struct Pool {
        std::atomic<bool>& stop;
        std::vector<std::thread> threads;
        ~Pool() {
            stop = true;
            for (std::thread& t : threads) t.join();
        }
    } pool{stop, {}};
    pool.threads.reserve(workers);
    // If starting a thread throws, pool is already built, so its destructor joins the threads
    // already started.
    for (unsigned k = 0; k < workers; ++k) pool.threads.emplace_back(worker, k);

    for (std::size_t i = 0; i < slots.size(); ++i) {
        Slot& slot = slots[i];
        {
            std::unique_lock lock(mutex);
            // Waits for this slot even when later slots finished first; that keeps messages,
            // results and progress in list order.
            finished.wait(lock, [&] { return slot.done; });
        }
        slot.shown.ShowOn(ui);
        // The result is taken back before the rethrow, so the failing texture keeps what the work
        // left. When the rethrow leaves, pool is destroyed first and joins the workers. Then slots
        // goes, dropping the copies of later textures.
        if (slot.copy) TakeBack(*textures[i], *slot.copy);
        slot.copy.reset();
        if (slot.error) std::rethrow_exception(slot.error);
        ui.ProcessEvents();
        ui.ProgressPosition(static_cast<int>(i + 1));
    }
}

} // namespace txdv::editor
