// The engine on the audio thread never allocates, frees or takes a mutex. This binary replaces the C allocation
// functions, the global operator new and delete and pthread_mutex_lock / pthread_mutex_trylock: the executable's
// definitions win over the C library's for the engine library it opens too. Each replacement forwards to the C
// library's definition (the malloc family to its __libc_ entries, the others to the next definition found with
// dlsym RTLD_NEXT) and, on a thread that armed the hook, counts the call and keeps its call stack.
//
// The sanitizer build brings its own allocator, so the replacements are left out there and the test is skipped.

#include "tessaroprocessor/tests/EngineHarness.h"

#include "basictools/Log.h"
#include "basictools/tests/TestSupport.h"
#include "tessaroprocessor/core/AudioThreadLog.h"

#include <gtest/gtest.h>

#ifndef TESSARO_SANITIZE

#include <dlfcn.h>
#include <execinfo.h>
#include <pthread.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <new>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace
{

// --- The hook ---------------------------------------------------------------------------------------------------

enum ECall : uint32_t
{
    eCallMalloc,
    eCallCalloc,
    eCallRealloc,
    eCallAlignedAlloc,
    eCallFree,
    eCallNew,
    eCallDelete,
    eCallMutexLock,
    eCallMutexTryLock,
    eCallCount
};

constexpr const char* kCallNames[eCallCount] = {"malloc",
                                                "calloc",
                                                "realloc",
                                                "aligned allocation",
                                                "free",
                                                "operator new",
                                                "operator delete",
                                                "pthread_mutex_lock",
                                                "pthread_mutex_trylock"};

constexpr int kMaxFrames = 16;
constexpr size_t kMaxRecords = 6;

// One counted call: what it was, the engine call in progress and the return addresses.
struct SRecord
{
    ECall mCall = eCallMalloc;
    const char* mContext = nullptr;
    uint32_t mContextId = 0;
    int mFrameCount = 0;
    void* mFrames[kMaxFrames] = {};
};

std::atomic<uint64_t> gCounts[eCallCount];
std::atomic<size_t> gRecordCount{0};
SRecord gRecords[kMaxRecords];

// Plain thread-local flags (static TLS in the executable: reading them never allocates).
thread_local bool tArmed = false;
thread_local bool tInHook = false;
thread_local const char* tContext = "";
thread_local uint32_t tContextId = 0;

void Note(ECall call)
{
    if (!tArmed || tInHook)
    {
        return;
    }
    tInHook = true;
    gCounts[call].fetch_add(1, std::memory_order_relaxed);
    const size_t index = gRecordCount.fetch_add(1, std::memory_order_relaxed);
    if (index < kMaxRecords)
    {
        SRecord& record = gRecords[index];
        record.mCall = call;
        record.mContext = tContext;
        record.mContextId = tContextId;
        record.mFrameCount = backtrace(record.mFrames, kMaxFrames);
    }
    tInHook = false;
}

template <typename Function>
Function Next(const char* name)
{
    void* symbol = dlsym(RTLD_NEXT, name);
    if (symbol == nullptr)
    {
        std::abort();
    }
    return reinterpret_cast<Function>(symbol);
}

using PosixMemalignFunction = int (*)(void**, size_t, size_t);
using AlignedAllocFunction = void* (*)(size_t, size_t);
using MutexFunction = int (*)(pthread_mutex_t*);

// The C library's own entries of the malloc family. The dynamic loader itself allocates through the executable's
// malloc, calloc, realloc and free (also while it resolves symbols), so these forward to the C library's exported
// entries rather than to a dlsym result.
extern "C" void* __libc_malloc(size_t);
extern "C" void* __libc_calloc(size_t, size_t);
extern "C" void* __libc_realloc(void*, size_t);
extern "C" void __libc_free(void*);

PosixMemalignFunction NextPosixMemalign()
{
    static PosixMemalignFunction next = Next<PosixMemalignFunction>("posix_memalign");
    return next;
}
AlignedAllocFunction NextAlignedAlloc()
{
    static AlignedAllocFunction next = Next<AlignedAllocFunction>("aligned_alloc");
    return next;
}
MutexFunction NextMutexLock()
{
    static MutexFunction next = Next<MutexFunction>("pthread_mutex_lock");
    return next;
}
MutexFunction NextMutexTryLock()
{
    static MutexFunction next = Next<MutexFunction>("pthread_mutex_trylock");
    return next;
}

void* AllocateForNew(size_t size, size_t alignment)
{
    Note(eCallNew);
    const bool armed = tArmed;
    tArmed = false;
    void* pointer = nullptr;
    if (alignment <= alignof(std::max_align_t))
    {
        pointer = std::malloc(size == 0 ? 1 : size);
    }
    else if (posix_memalign(&pointer, alignment, size == 0 ? 1 : size) != 0)
    {
        pointer = nullptr;
    }
    tArmed = armed;
    return pointer;
}

void ReleaseForDelete(void* pointer)
{
    if (pointer == nullptr)
    {
        return;
    }
    Note(eCallDelete);
    const bool armed = tArmed;
    tArmed = false;
    std::free(pointer);
    tArmed = armed;
}

} // namespace

// --- Replacements of the C library's functions --------------------------------------------------------------------

extern "C"
{

    void* malloc(size_t size)
    {
        Note(eCallMalloc);
        return __libc_malloc(size);
    }

    void* calloc(size_t count, size_t size)
    {
        Note(eCallCalloc);
        return __libc_calloc(count, size);
    }

    void* realloc(void* pointer, size_t size)
    {
        Note(eCallRealloc);
        return __libc_realloc(pointer, size);
    }

    void free(void* pointer)
    {
        if (pointer == nullptr)
        {
            return;
        }
        Note(eCallFree);
        __libc_free(pointer);
    }

    int posix_memalign(void** pointer, size_t alignment, size_t size)
    {
        Note(eCallAlignedAlloc);
        return NextPosixMemalign()(pointer, alignment, size);
    }

    void* aligned_alloc(size_t alignment, size_t size)
    {
        Note(eCallAlignedAlloc);
        return NextAlignedAlloc()(alignment, size);
    }

    int pthread_mutex_lock(pthread_mutex_t* mutex)
    {
        Note(eCallMutexLock);
        return NextMutexLock()(mutex);
    }

    int pthread_mutex_trylock(pthread_mutex_t* mutex)
    {
        Note(eCallMutexTryLock);
        return NextMutexTryLock()(mutex);
    }

} // extern "C"

// --- Replacements of the global operator new and delete ------------------------------------------------------------

void* operator new(size_t size)
{
    void* pointer = AllocateForNew(size, alignof(std::max_align_t));
    if (pointer == nullptr)
    {
        throw std::bad_alloc();
    }
    return pointer;
}
void* operator new[](size_t size)
{
    return operator new(size);
}
void* operator new(size_t size, std::align_val_t alignment)
{
    void* pointer = AllocateForNew(size, static_cast<size_t>(alignment));
    if (pointer == nullptr)
    {
        throw std::bad_alloc();
    }
    return pointer;
}
void* operator new[](size_t size, std::align_val_t alignment)
{
    return operator new(size, alignment);
}
void* operator new(size_t size, const std::nothrow_t&) noexcept
{
    return AllocateForNew(size, alignof(std::max_align_t));
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept
{
    return AllocateForNew(size, alignof(std::max_align_t));
}
void* operator new(size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    return AllocateForNew(size, static_cast<size_t>(alignment));
}
void* operator new[](size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    return AllocateForNew(size, static_cast<size_t>(alignment));
}
void operator delete(void* pointer) noexcept
{
    ReleaseForDelete(pointer);
}
void operator delete[](void* pointer) noexcept
{
    ReleaseForDelete(pointer);
}
void operator delete(void* pointer, size_t) noexcept
{
    ReleaseForDelete(pointer);
}
void operator delete[](void* pointer, size_t) noexcept
{
    ReleaseForDelete(pointer);
}
void operator delete(void* pointer, std::align_val_t) noexcept
{
    ReleaseForDelete(pointer);
}
void operator delete[](void* pointer, std::align_val_t) noexcept
{
    ReleaseForDelete(pointer);
}
void operator delete(void* pointer, size_t, std::align_val_t) noexcept
{
    ReleaseForDelete(pointer);
}
void operator delete[](void* pointer, size_t, std::align_val_t) noexcept
{
    ReleaseForDelete(pointer);
}
void operator delete(void* pointer, const std::nothrow_t&) noexcept
{
    ReleaseForDelete(pointer);
}
void operator delete[](void* pointer, const std::nothrow_t&) noexcept
{
    ReleaseForDelete(pointer);
}

namespace
{

using namespace Quorvel::Processor;
using enginetest::CEngineHarness;
using enginetest::kEngineParameterCount;

void ResetCounts()
{
    for (auto& count : gCounts)
    {
        count.store(0);
    }
    gRecordCount.store(0);
}

uint64_t TotalCount()
{
    uint64_t total = 0;
    for (const auto& count : gCounts)
    {
        total += count.load();
    }
    return total;
}

// Counts the current thread's calls while it lives, naming the engine call in progress.
class CArmed
{
public:
    CArmed(const char* context, uint32_t id)
    {
        tContext = context;
        tContextId = id;
        tArmed = true;
    }
    ~CArmed() { tArmed = false; }
    CArmed(const CArmed&) = delete;
    CArmed& operator=(const CArmed&) = delete;
};

// "function at file:line" of each return address, from the debug information of the
// objects that hold them; one addr2line run per object.
std::string Symbolize(void* const* addresses, int count)
{
    std::vector<std::pair<std::string, std::string>> objects; // object path, its offsets
    for (int index = 0; index < count; ++index)
    {
        Dl_info info;
        if (dladdr(addresses[index], &info) == 0 || info.dli_fname == nullptr)
        {
            continue;
        }
        // Return addresses point after the call; one byte back lands inside it.
        const uintptr_t offset =
            reinterpret_cast<uintptr_t>(addresses[index]) - reinterpret_cast<uintptr_t>(info.dli_fbase) - 1;
        if (objects.empty() || objects.back().first != info.dli_fname)
        {
            objects.emplace_back(info.dli_fname, "");
        }
        char hex[32];
        std::snprintf(hex, sizeof(hex), " 0x%zx", static_cast<size_t>(offset));
        objects.back().second += hex;
    }
    std::string text;
    for (const auto& [object, offsets] : objects)
    {
        const std::string command = "addr2line -C -f -p -e '" + object + "'" + offsets + " 2>/dev/null";
        if (FILE* pipe = popen(command.c_str(), "r"))
        {
            char line[2048];
            while (std::fgets(line, sizeof(line), pipe) != nullptr)
            {
                text += "  ";
                text += line;
            }
            pclose(pipe);
        }
    }
    return text;
}

// The counts and the call stacks of the first recorded calls.
std::string Report()
{
    std::ostringstream text;
    for (uint32_t call = 0; call < eCallCount; ++call)
    {
        if (gCounts[call].load() > 0)
        {
            text << kCallNames[call] << ": " << gCounts[call].load() << "\n";
        }
    }
    const size_t records = std::min(gRecordCount.load(), kMaxRecords);
    for (size_t index = 0; index < records; ++index)
    {
        const SRecord& record = gRecords[index];
        text << "--- " << kCallNames[record.mCall] << " during " << record.mContext << " (id " << record.mContextId
             << ")\n";
        // Frame 0 is Note, frame 1 the replacement.
        if (record.mFrameCount > 2)
        {
            text << Symbolize(record.mFrames + 2, record.mFrameCount - 2);
        }
    }
    return text.str();
}

TEST(RealTimeSafetyHook, SeesTheEngineAllocateAndLock)
{
    // backtrace loads its unwinder on first use; do that before any counting.
    void* frames[4];
    backtrace(frames, 4);
    CEngineHarness engine(TESSARO_ENGINE_LIBRARY_PATH, 48000.0f);
    ASSERT_TRUE(engine.IsReady()) << engine.Error();

    // A new set-up sizes the engine's buffers again: the hook sees those allocations inside the engine library and
    // names the engine function that made them.
    ResetCounts();
    {
        float rate = 96000.0f;
        CArmed armed("SetUpProcessing", 0);
        EXPECT_TRUE(engine.Processor().SetUpProcessing(&rate));
    }
    EXPECT_GT(gCounts[eCallNew].load() + gCounts[eCallMalloc].load() + gCounts[eCallAlignedAlloc].load(), 0u);
    const std::string report = Report();
    EXPECT_NE(report.find("during SetUpProcessing"), std::string::npos) << report;
    EXPECT_NE(report.find("Init"), std::string::npos) << report;

    ResetCounts();
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    {
        CArmed armed("self-check", 0);
        pthread_mutex_lock(&mutex);
        pthread_mutex_unlock(&mutex);
        if (pthread_mutex_trylock(&mutex) == 0)
        {
            pthread_mutex_unlock(&mutex);
        }
    }
    EXPECT_EQ(gCounts[eCallMutexLock].load(), 1u);
    EXPECT_EQ(gCounts[eCallMutexTryLock].load(), 1u);
    ResetCounts();
}

// The engine's errors on the audio thread go to its fixed ring of records, never to the logger, which formats into
// strings and takes its lock; the next flush from another thread writes them.
TEST(RealTimeSafety, AudioThreadErrorsAreKeptWithoutTheLogger)
{
    using Quorvel::dsp::AudioThreadLog::kCapacity;
    void* frames[4];
    backtrace(frames, 4);
    Quorvel::dsp::AudioThreadLog::Flush();
    const testsupport::LogCapture log("audio_engine error\n");

    // What a log line written on the audio thread would cost: the hook sees it.
    ResetCounts();
    {
        CArmed armed("CLog::LogValues", 0);
        CLog::GetInstance()->LogValues("audio_engine", CLog::eError, "a line written directly ", 1);
    }
    EXPECT_GT(TotalCount(), 0u);

    ResetCounts();
    std::thread audio(
        []
        {
            pthread_setname_np(pthread_self(), "audio");
            CArmed armed("AudioThreadLog::Record", 0);
            for (uint32_t i = 0; i < kCapacity + 8; ++i)
            {
                Quorvel::dsp::AudioThreadLog::Record("audio_engine", "kept on the audio thread: ", i);
            }
            Quorvel::dsp::AudioThreadLog::Record("audio_engine", "with a detail: ", "text");
        });
    audio.join();
    EXPECT_EQ(TotalCount(), 0u) << Report();
    Quorvel::dsp::AudioThreadLog::Flush();
    EXPECT_EQ(log.CountContaining("kept on the audio thread: "), kCapacity);
    ResetCounts();
}

// Random host traffic on the audio thread for thousands of blocks: MIDI of every kind, values on every parameter id
// (a sweep over all of them plus random ids), valid and garbage bytes for every data parameter and for random ids.
TEST(RealTimeSafety, TheAudioThreadNeitherAllocatesNorLocks)
{
    void* frames[4];
    backtrace(frames, 4);

    CEngineHarness engine(TESSARO_ENGINE_LIBRARY_PATH, 48000.0f);
    ASSERT_TRUE(engine.IsReady()) << engine.Error();
    ASSERT_EQ(engine.ParameterCount(), kEngineParameterCount);
    IProcessor_V9& processor = engine.Processor();
    engine.ProbeDataParameters();
    const auto& dataParameters = engine.DataParameters();
    ASSERT_GT(dataParameters.size(), 1u);
    const auto audible = engine.AudiblePatch();

    constexpr int kBlocks = 4000;
    constexpr uint32_t kSweepPerBlock = (kEngineParameterCount + kBlocks - 1) / kBlocks + 1;
    // Room for the largest garbage write: twice the largest reported data plus some.
    size_t largestData = 64;
    for (const auto& parameter : dataParameters)
    {
        largestData = std::max(largestData, parameter.mInitialBytes.size());
    }
    std::vector<uint8_t> garbage(2 * largestData + 64);
    std::array<MidiPacket, 8> midi{};
    bool finite = true;
    uint32_t refusedBlocks = 0;

    ResetCounts();
    std::thread audio(
        [&]
        {
            pthread_setname_np(pthread_self(), "audio");
            std::mt19937 random(20240611);
            std::uniform_real_distribution<float> unit(0.0f, 1.0f);
            uint32_t sweep = 0;
            // Some sound to start with.
            {
                CArmed armed("AddMidiEvent", 0x90);
                const MidiPacket note = MakeMidiPacket(0x90, 60, 100);
                if (!engine.Block(&note, 1))
                {
                    ++refusedBlocks;
                }
            }
            for (int block = 0; block < kBlocks; ++block)
            {
                // Values: the sweep over every id, then a few random ids, sometimes at the ends of the range.
                for (uint32_t i = 0; i < kSweepPerBlock && sweep < kEngineParameterCount; ++i, ++sweep)
                {
                    const float value = unit(random);
                    CArmed armed("SetParameterValue", sweep);
                    processor.SetParameterValue(sweep, value);
                }
                for (int i = 0; i < 8; ++i)
                {
                    const uint32_t id = random() % kEngineParameterCount;
                    const uint32_t pick = random() % 8;
                    const float value = pick == 0 ? 0.0f : pick == 1 ? 1.0f : unit(random);
                    CArmed armed("SetParameterValue", id);
                    processor.SetParameterValue(id, value);
                }
                // Data: a reported data parameter gets its own bytes back, random bytes of its size or random bytes
                // of a random size; now and then a random id gets random bytes.
                if (block % 2 == 0)
                {
                    const auto& parameter = dataParameters[random() % dataParameters.size()];
                    const uint32_t kind = random() % 3;
                    uint32_t size = static_cast<uint32_t>(parameter.mInitialBytes.size());
                    const uint8_t* bytes = parameter.mInitialBytes.data();
                    if (kind > 0)
                    {
                        if (kind == 2)
                        {
                            size = random() % static_cast<uint32_t>(garbage.size());
                        }
                        for (uint32_t i = 0; i < size; ++i)
                        {
                            garbage[i] = static_cast<uint8_t>(random());
                        }
                        bytes = garbage.data();
                    }
                    CArmed armed("SetParameterData", parameter.mId);
                    processor.SetParameterData(parameter.mId, bytes, size);
                }
                if (block % 16 == 1)
                {
                    const uint32_t id = random() % kEngineParameterCount;
                    const uint32_t size = random() % 64;
                    for (uint32_t i = 0; i < size; ++i)
                    {
                        garbage[i] = static_cast<uint8_t>(random());
                    }
                    CArmed armed("SetParameterData", id);
                    processor.SetParameterData(id, garbage.data(), size);
                }
                for (const auto& [id, value] : audible)
                {
                    CArmed armed("SetParameterValue", id);
                    processor.SetParameterValue(id, value);
                }
                // MIDI: notes on and off, controllers, pitch bend, pressure, program changes, on any channel.
                size_t events = random() % 4;
                for (size_t i = 0; i < events; ++i)
                {
                    const uint8_t status = static_cast<uint8_t>(0x80 + (random() % 7) * 0x10 + random() % 16);
                    midi[i] = MakeMidiPacket(status, static_cast<uint8_t>(random() % 128),
                                             static_cast<uint8_t>(random() % 128));
                }
                {
                    CArmed armed("Process_V8", static_cast<uint32_t>(block));
                    if (!engine.Block(midi.data(), events))
                    {
                        ++refusedBlocks;
                    }
                    processor.ProcessPendingEvents();
                    const ParamChange* changes = nullptr;
                    const DataPacket* packets = nullptr;
                    const MidiPacket* midiOut = nullptr;
                    int32_t count = 0;
                    processor.GetOutputParameterChanges(&changes, &count);
                    processor.GetOutputDataPackets(&packets, &count);
                    processor.GetOutputMidiEvents(&midiOut, &count);
                }
                finite = finite && std::isfinite(engine.OutputPeak());
            }
        });
    audio.join();

    EXPECT_EQ(TotalCount(), 0u) << Report();
    EXPECT_TRUE(finite);
    EXPECT_EQ(refusedBlocks, 0u);
}

// A mono 16-bit PCM WAV file of `frames` samples of a sine at `cycles` per 2048 samples (a wavetable of whole
// 2048-sample cycles, or a plain sample).
void WriteSineWav(const std::string& path, size_t frames, double cycles)
{
    std::ofstream out(path, std::ios::binary);
    auto put32 = [&out](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    auto put16 = [&out](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    const auto bytes = static_cast<uint32_t>(frames * 2);
    out.write("RIFF", 4);
    put32(36 + bytes);
    out.write("WAVEfmt ", 8);
    put32(16);
    put16(1);
    put16(1);
    put32(48000);
    put32(96000);
    put16(2);
    put16(16);
    out.write("data", 4);
    put32(bytes);
    for (size_t i = 0; i < frames; ++i)
    {
        const double x = 0.5 * std::sin(2.0 * 3.141592653589793 * cycles * static_cast<double>(i) / 2048.0);
        put16(static_cast<uint16_t>(static_cast<int16_t>(std::lround(x * 32767.0))));
    }
}

// The loads a musician triggers while the instrument plays: a preset (every value of the instrument's parameter file
// written between two blocks, inside the engine's preset-loading bracket), a wavetable and a user sample (each named
// through its data parameter, read by the engine's worker and taken over by the audio thread). The audio thread
// neither allocates nor locks on the way, and every load is seen through to its end.
TEST(RealTimeSafety, PresetWavetableAndSampleLoadsNeitherAllocateNorLockOnTheAudioThread)
{
    void* frames[4];
    backtrace(frames, 4);

    CEngineHarness engine(TESSARO_ENGINE_LIBRARY_PATH, 48000.0f);
    ASSERT_TRUE(engine.IsReady()) << engine.Error();
    ASSERT_GT(engine.ApplyParameterFile(TESSARO_PARAMETER_FILE), 1000);
    IProcessor_V9& processor = engine.Processor();

    // The preset: every value of the parameter file, by id, read before the audio starts.
    std::vector<std::pair<uint32_t, float>> preset;
    {
        std::ifstream file(TESSARO_PARAMETER_FILE);
        std::string line;
        while (std::getline(file, line))
        {
            const size_t name = line.find("name=\"");
            const size_t value = line.find("defaultvalnorm=\"");
            if (name == std::string::npos || value == std::string::npos)
            {
                continue;
            }
            const size_t start = name + 6;
            const uint32_t id = engine.Id(line.substr(start, line.find('"', start) - start));
            if (id != kInvalidParameterId)
            {
                preset.emplace_back(id, std::strtof(line.c_str() + value + 16, nullptr));
            }
        }
    }
    ASSERT_GT(preset.size(), 1000u);
    const uint32_t presetLoading = engine.Id("PresetLoading");
    const uint32_t wavetablePath = engine.Id("MultiModeEngine_TimbreEngine_WTPath");
    const uint32_t samplePath = engine.Id("TextureEngineSamplePath");
    ASSERT_NE(presetLoading, kInvalidParameterId);
    ASSERT_NE(wavetablePath, kInvalidParameterId);
    ASSERT_NE(samplePath, kInvalidParameterId);

    const std::string folder =
        std::filesystem::temp_directory_path().string() + "/tessaro_rt_loads_" + std::to_string(getpid());
    std::filesystem::create_directories(folder);
    const std::string wavetable = folder + "/table.wav";
    const std::string sample = folder + "/sample.wav";
    WriteSineWav(wavetable, 4 * 2048, 3.0);
    WriteSineWav(sample, 24000, 11.0);

    bool finite = true;
    std::array<bool, 2> loadSeen{};
    std::array<bool, 2> loadEnded{};
    ResetCounts();
    std::thread audio(
        [&]
        {
            pthread_setname_np(pthread_self(), "audio");
            const MidiPacket note = MakeMidiPacket(0x90, 57, 100);
            {
                CArmed armed("AddMidiEvent", 0x90);
                engine.Block(&note, 1);
            }
            // Renders blocks, the way the host's audio thread does, until the engine has no load left (at most
            // about five seconds); `which` records that a load was seen and ended.
            const auto renderUntilLoaded = [&](int which)
            {
                for (int block = 0; block < 5000; ++block)
                {
                    {
                        CArmed armed("Process_V8", static_cast<uint32_t>(block));
                        engine.Block();
                        processor.ProcessPendingEvents();
                        finite = finite && std::isfinite(engine.OutputPeak());
                    }
                    const bool loading = processor.IsLoading();
                    loadSeen[static_cast<size_t>(which)] = loadSeen[static_cast<size_t>(which)] || loading;
                    if (!loading && block > 20)
                    {
                        loadEnded[static_cast<size_t>(which)] = true;
                        return;
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
            };
            {
                CArmed armed("preset load", 0);
                processor.SetParameterValue(presetLoading, 1.0f);
                for (const auto& [id, value] : preset)
                {
                    processor.SetParameterValue(id, value);
                }
                processor.SetParameterValue(presetLoading, 0.0f);
            }
            {
                CArmed armed("Process_V8 after preset load", 0);
                engine.Block(&note, 1);
            }
            {
                CArmed armed("SetParameterData wavetable", wavetablePath);
                processor.SetParameterData(wavetablePath, wavetable.data(), static_cast<uint32_t>(wavetable.size()));
            }
            renderUntilLoaded(0);
            {
                CArmed armed("SetParameterData sample", samplePath);
                processor.SetParameterData(samplePath, sample.data(), static_cast<uint32_t>(sample.size()));
            }
            renderUntilLoaded(1);
        });
    audio.join();
    std::filesystem::remove_all(folder);

    EXPECT_EQ(TotalCount(), 0u) << Report();
    EXPECT_TRUE(finite);
    EXPECT_TRUE(loadSeen[0] && loadEnded[0]) << "the wavetable load did not run to its end";
    EXPECT_TRUE(loadSeen[1] && loadEnded[1]) << "the sample load did not run to its end";
}

} // namespace

#else // TESSARO_SANITIZE

TEST(RealTimeSafety, TheAudioThreadNeitherAllocatesNorLocks)
{
    GTEST_SKIP() << "the sanitizer runtime replaces the allocation functions";
}

TEST(RealTimeSafety, PresetWavetableAndSampleLoadsNeitherAllocateNorLockOnTheAudioThread)
{
    GTEST_SKIP() << "the sanitizer runtime replaces the allocation functions";
}

#endif // TESSARO_SANITIZE
