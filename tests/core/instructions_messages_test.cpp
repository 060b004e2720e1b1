// The instructions page explains, word for word, the messages that a broken or hostile file can
// bring up in the window: a user who meets one finds it by its text.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <limits>
#include <string>

#include "core/files/output_file.h"
#include "core/files/saved_views.h"
#include "core/files/text_file.h"
#include "file_fixture.h"

namespace vortelle {
namespace {

std::string message_of(void (*raise)()) {
    try {
        raise();
    } catch (const VortelleError& e) {
        return e.what();
    }
    return {};
}

// The part of a message after the file name, which the page shows in italics.
std::string after_name(const OutputError& e) {
    const std::string text = e.what();
    return text.substr(text.find(e.path()) + e.path().size());
}

TEST(Instructions, ExplainTheMessagesOfHostileFiles) {
    const std::string page =
        test::TempDir::read_all(std::string(VORTELLE_SOURCE_DIR) + "/src/app/readme.html");
    ASSERT_FALSE(page.empty());
    const std::string messages[] = {
        LineTooLongError().what(),
        NotRegularFileError(kCoordinatesFile, S_IFIFO).what(),
        message_of(
            [] { check_loadable_region(std::numeric_limits<long double>::infinity(), 0, 1, 1); }),
        message_of([] { check_loadable_region(0, 0, 0, 1); }),
        after_name(OutputError(OutputError::Kind::NoReader, "NAME", 0)),
        after_name(OutputError(OutputError::Kind::WriteFailed, "NAME", 0)),
    };
    for (const std::string& m : messages) {
        ASSERT_FALSE(m.empty());
        EXPECT_NE(page.find(m), std::string::npos) << m;
    }
}

}  // namespace
}  // namespace vortelle
