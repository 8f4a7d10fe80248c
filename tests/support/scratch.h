// A folder of the test process's own for the files its tests write (console
// logs, traces, cards, WAVs, captures), under $TMPDIR or /tmp, named after
// the program: two checkouts, or two tests side by side, never share a file.
// It goes away when every test of the process passed; a failure keeps it,
// and says where, for whoever looks into it.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>

namespace test_scratch {

class Keeper : public ::testing::EmptyTestEventListener {
public:
    explicit Keeper(std::string dir) : dir_(std::move(dir)) {}
    void OnTestProgramEnd(const ::testing::UnitTest& unit) override
    {
        if (unit.Passed()) {
            std::error_code ignored;
            std::filesystem::remove_all(dir_, ignored);
        } else {
            std::fprintf(stderr, "test files kept in %s\n", dir_.c_str());
        }
    }

private:
    std::string dir_;
};

// Made at the first call.
inline const std::string& dir()
{
    static const std::string made = [] {
        const char* base = std::getenv("TMPDIR");
        std::string tmpl = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/" +
                           program_invocation_short_name + "-XXXXXX";
        if (mkdtemp(tmpl.data()) == nullptr) {
            std::perror(("test files: " + tmpl).c_str());
            std::exit(1);
        }
        // The listener list owns the keeper.
        ::testing::UnitTest::GetInstance()->listeners().Append(new Keeper(tmpl));
        return tmpl;
    }();
    return made;
}

// A fresh path in the folder: `name` behind a number, so that no two calls
// give the same file.
inline std::string path(const std::string& name)
{
    static std::atomic<int> counter{0};
    return dir() + "/" + std::to_string(++counter) + "-" + name;
}

}  // namespace test_scratch
