// The factory inside the engine library, with control over where processor storage comes from.

#include "tessaroprocessor/core/TessaroProcessorFactory.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace
{

using namespace Quorvel::Processor;

int gAllocations = 0;

void* FailingAllocator(size_t, size_t)
{
    ++gAllocations;
    return nullptr;
}

TEST(TessaroProcessorFactory, MissingStorageGivesNullNotAnException)
{
    TessaroProcessorFactory factory;
    gAllocations = 0;
    IProcessor* processor = nullptr;
    EXPECT_NO_THROW(processor = factory.CreateProcessorWith(&FailingAllocator));
    EXPECT_EQ(processor, nullptr);
    EXPECT_EQ(gAllocations, 1);
}

TEST(TessaroProcessorFactory, CreatesAlignedProcessorsWithTheEngineDescription)
{
    TessaroProcessorFactory factory;
    EXPECT_EQ(factory.GetInterfaceVersion(), 9u);
    EXPECT_EQ(factory.GetVersion(), kTessaroEngineVersion);
    EXPECT_EQ(factory.GetVendor(), "Quorvel");
    EXPECT_EQ(factory.GetName(), "Tessaro");

    IProcessor* processor = factory.CreateProcessor();
    ASSERT_NE(processor, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(processor) % 16, 0u);
    const SInfoFields_V5* info = processor->GetInfo();
    EXPECT_EQ(info->mParameterNumber, 0u);
    EXPECT_EQ(info->mVersion, 9u);
    EXPECT_EQ(info->mHasMidiOutput, 1u);
    delete processor;
}

} // namespace
