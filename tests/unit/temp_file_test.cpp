#include "connections/temp_file.h"
#include "sandbox.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <stdexcept>
#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;
using kestrane::temp_file;
using kestrane::test::sandbox;

TEST(temp_file, two_guards_get_distinct_owner_only_files_in_tmpdir) {
    sandbox sb;
    temp_file a("zev"), b("zev");
    ASSERT_TRUE(a.valid());
    ASSERT_TRUE(b.valid());
    EXPECT_STRNE(a.name(), b.name());
    for (const temp_file* t : {&a, &b}) {
        const fs::path p = t->name();
        EXPECT_EQ(p.parent_path(), sb.tmp());
        EXPECT_EQ(p.filename().string().rfind("zev", 0), 0u);
        struct stat st {};
        ASSERT_EQ(::stat(t->name(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
}

TEST(temp_file, the_file_is_gone_on_every_way_out) {
    sandbox sb;
    std::string name;
    {
        temp_file t("zev");
        name = t.name();
    }
    EXPECT_FALSE(fs::exists(name));
    try {
        temp_file t("zev");
        name = t.name();
        throw std::runtime_error("step failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_FALSE(fs::exists(name));
    {
        temp_file t("zev");
        fs::remove(t.name()); // already gone: the guard ends quietly
    }
}

// Unset (the Debian default), empty, missing or a file: /tmp, never the
// current folder, which may be / or another folder the user cannot write.
TEST(temp_file, without_a_usable_tmpdir_scratch_files_go_to_tmp) {
    sandbox sb;
    const fs::path file = sb.write("a-file", "x");
    const fs::path previous = fs::current_path();
    fs::current_path(sb.root());
    for (const std::optional<std::string>& tmpdir :
         std::initializer_list<std::optional<std::string>>{
             std::nullopt, "", (sb.root() / "missing").string(), file.string()}) {
        SCOPED_TRACE(tmpdir.value_or("(unset)"));
        if (tmpdir)
            sb.setenv("TMPDIR", tmpdir->c_str());
        else
            sb.unsetenv("TMPDIR");
        temp_file t("zev");
        ASSERT_TRUE(t.valid());
        EXPECT_EQ(fs::path(t.name()).parent_path(), fs::path("/tmp"));
        EXPECT_TRUE(fs::exists(t.name()));
        for (const auto& entry : fs::directory_iterator(sb.root()))
            EXPECT_NE(entry.path().filename().string().rfind("zev", 0), 0u) << entry.path();
    }
    fs::current_path(previous);
}

} // namespace
