#include "basictools/RealFFTSetup.h"

#include "basictools/Exception.h"

#include <fftw3.h>

#include <atomic>
#include <bit>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>

namespace
{

// FFTW's planner and plan destruction share global state and must not run
// concurrently; executing plans is safe from any thread.
std::mutex& PlannerMutex()
{
    static std::mutex mutex;
    return mutex;
}

// Plans of this module that are alive.
std::atomic<int> gLivePlans{0};

// FFTW keeps its planner's tables until fftwf_cleanup. When this module is unloaded (the engine library is closed
// by its host) with no plan of its own left, the tables are given back; otherwise they would outlive the module's
// last reference to them. Constructed at load, before any plan exists, so it is destroyed after the module's last
// static user of FFT plans.
struct SPlannerCleanup
{
    ~SPlannerCleanup()
    {
        if (gLivePlans.load() == 0)
            fftwf_cleanup();
    }
} gPlannerCleanup;

} // namespace

RealFFTSetup::RealFFTSetup(uint64_t size) : mSize(size)
{
    Init();
}

RealFFTSetup::~RealFFTSetup()
{
    Release();
}

RealFFTSetup::RealFFTSetup(RealFFTSetup&& other) noexcept
    : mSize(other.mSize), mOrder(std::exchange(other.mOrder, 0)), mLength(std::exchange(other.mLength, 0)),
      mForwardPlan(std::exchange(other.mForwardPlan, nullptr)),
      mInversePlan(std::exchange(other.mInversePlan, nullptr)), mRealBuffer(std::exchange(other.mRealBuffer, nullptr)),
      mComplexBuffer(std::exchange(other.mComplexBuffer, nullptr))
{
}

RealFFTSetup& RealFFTSetup::operator=(RealFFTSetup&& other) noexcept
{
    if (this != &other)
    {
        Release();
        mSize = other.mSize;
        mOrder = std::exchange(other.mOrder, 0);
        mLength = std::exchange(other.mLength, 0);
        mForwardPlan = std::exchange(other.mForwardPlan, nullptr);
        mInversePlan = std::exchange(other.mInversePlan, nullptr);
        mRealBuffer = std::exchange(other.mRealBuffer, nullptr);
        mComplexBuffer = std::exchange(other.mComplexBuffer, nullptr);
    }
    return *this;
}

int RealFFTSetup::OrderOfSize(uint64_t size)
{
    return static_cast<int>(std::bit_width(size)) - 1;
}

void RealFFTSetup::Init()
{
    const int order = OrderOfSize(mSize);
    if (order < 1 || order > kMaxOrder)
        QUORVEL_THROW("RealFFTSetup: unsupported FFT size " + std::to_string(mSize) + ", the order must be 1 to " +
                      std::to_string(kMaxOrder));
    const size_t length = size_t{1} << order;

    float* realBuffer = fftwf_alloc_real(length);
    float* complexBuffer = fftwf_alloc_real(length + 2);
    fftwf_plan forward = nullptr;
    fftwf_plan inverse = nullptr;
    if (realBuffer != nullptr && complexBuffer != nullptr)
    {
        std::lock_guard<std::mutex> lock(PlannerMutex());
        auto* complex = reinterpret_cast<fftwf_complex*>(complexBuffer);
        forward = fftwf_plan_dft_r2c_1d(static_cast<int>(length), realBuffer, complex, FFTW_ESTIMATE);
        inverse = fftwf_plan_dft_c2r_1d(static_cast<int>(length), complex, realBuffer, FFTW_ESTIMATE);
    }
    if (forward == nullptr || inverse == nullptr)
    {
        {
            std::lock_guard<std::mutex> lock(PlannerMutex());
            if (forward != nullptr)
                fftwf_destroy_plan(forward);
            if (inverse != nullptr)
                fftwf_destroy_plan(inverse);
        }
        fftwf_free(realBuffer);
        fftwf_free(complexBuffer);
        QUORVEL_THROW("RealFFTSetup: cannot prepare an FFT of " + std::to_string(length) + " points");
    }
    std::memset(realBuffer, 0, length * sizeof(float));
    std::memset(complexBuffer, 0, (length + 2) * sizeof(float));

    Release();
    mOrder = order;
    mLength = length;
    mForwardPlan = forward;
    mInversePlan = inverse;
    gLivePlans.fetch_add(1);
    mRealBuffer = realBuffer;
    mComplexBuffer = complexBuffer;
}

void RealFFTSetup::Release() noexcept
{
    if (mForwardPlan != nullptr || mInversePlan != nullptr)
    {
        std::lock_guard<std::mutex> lock(PlannerMutex());
        if (mForwardPlan != nullptr)
            fftwf_destroy_plan(mForwardPlan);
        if (mInversePlan != nullptr)
            fftwf_destroy_plan(mInversePlan);
        gLivePlans.fetch_sub(1);
    }
    mForwardPlan = nullptr;
    mInversePlan = nullptr;
    fftwf_free(mRealBuffer);
    fftwf_free(mComplexBuffer);
    mRealBuffer = nullptr;
    mComplexBuffer = nullptr;
    mOrder = 0;
    mLength = 0;
}

void RealFFTSetup::CheckInitialised() const
{
    if (mForwardPlan == nullptr)
        QUORVEL_THROW(std::string("RealFFTSetup: transform used before Init"));
}

void RealFFTSetup::Forward(const float* input, float* spectrum)
{
    CheckInitialised();
    std::memmove(mRealBuffer, input, mLength * sizeof(float));
    fftwf_execute_dft_r2c(mForwardPlan, mRealBuffer, reinterpret_cast<fftwf_complex*>(mComplexBuffer));
    mComplexBuffer[1] = 0.0f;
    mComplexBuffer[mLength + 1] = 0.0f;
    std::memmove(spectrum, mComplexBuffer, (mLength + 2) * sizeof(float));
}

void RealFFTSetup::Inverse(const float* spectrum, float* output)
{
    CheckInitialised();
    std::memmove(mComplexBuffer, spectrum, (mLength + 2) * sizeof(float));
    mComplexBuffer[1] = 0.0f;
    mComplexBuffer[mLength + 1] = 0.0f;
    fftwf_execute_dft_c2r(mInversePlan, reinterpret_cast<fftwf_complex*>(mComplexBuffer), mRealBuffer);
    const float scale = 1.0f / static_cast<float>(mLength);
    for (size_t i = 0; i < mLength; ++i)
        output[i] = mRealBuffer[i] * scale;
}
