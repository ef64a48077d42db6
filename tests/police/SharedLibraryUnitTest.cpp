#include <gnu/libc-version.h>
#include <gtest/gtest.h>

#include <memory>

#include "SharedLibraryUnit.h"

namespace {

// A library the process has is found by its soname, with its functions; one it has not
// (libpq, installed for the record store but loaded only by Qt's PostgreSQL driver) is not
// loaded by asking.
TEST(SharedLibraryTest, IfLoadedFindsOnlyWhatTheProcessHasLoaded) {
    const std::unique_ptr<TSharedLibrary> libc = TSharedLibrary::IfLoaded("libc", "libc.so.6");
    ASSERT_NE(libc, nullptr);
    EXPECT_EQ(libc->Find("gnu_get_libc_version"), reinterpret_cast<void*>(&gnu_get_libc_version));
    EXPECT_EQ(libc->Find("NoSuchFunctionAnywhere"), nullptr);

    EXPECT_EQ(TSharedLibrary::IfLoaded("libpq", "libpq.so.5"), nullptr);
}

}  // namespace
