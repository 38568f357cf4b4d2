/*
 * Pins how a capture request is built from an argument list and an optional delay text. One table
 * checks which argument becomes the path and when no request exists; the other feeds delay texts
 * straight to the parser. A final check goes through the whole construction to show that the delay
 * text reaches that parser.
 */
#include "app/CaptureRequest.h"

#include <gtest/gtest.h>

namespace {

using Opt = std::optional<std::string>;

TEST(CaptureRequest, PathFollowsTheFirstCaptureArgument)
{
    struct Case {
        std::vector<std::string> args;
        Opt path;
    };
    const Case cases[] = {
        {{"Tidelark", "--capture", "/tmp/shot.png"}, "/tmp/shot.png"},
        {{"Tidelark", "--capture", "a.png", "--capture", "b.png"}, "a.png"},
        {{"Tidelark", "-v", "--capture", "--capture"}, "--capture"},
        {{"Tidelark", "--capture"}, std::nullopt},  // last argument: nothing to do
        {{"Tidelark", "--capture=x.png"}, std::nullopt},
        {{"Tidelark"}, std::nullopt},
        {{"Tidelark", "--capture", "caf\xc3\xa9 \xff.png"}, "caf\xc3\xa9 \xff.png"},  // bytes kept as given
    };
    for (const auto& c : cases) {
        const auto request = CaptureRequest::from(c.args, std::nullopt);
        // An absent request becomes an empty optional, so one comparison covers both outcomes and
        // the path is read only when a request exists.
        EXPECT_EQ(request ? Opt(request->path) : std::nullopt, c.path) << c.args.size();
    }
}

TEST(CaptureRequest, DelayIsAWholeFiniteNumberElseEight)
{
    const std::pair<Opt, double> cases[] = {
        {"2", 2},
        {"0.25", 0.25},
        {"+3", 3},
        {"1e1", 10},
        {"0", 0},
        {"-1", 0},  // a past moment: at once
        {std::nullopt, 8},
        {"", 8},
        {"abc", 8},
        {"2s", 8},
        {" 2", 8},
        {"2 ", 8},
        {"2,5", 8},
        {"inf", 8},
        {"-inf", 8},
        {"nan", 8},
        {"1e999", 8},
        {"+-2", 8},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_DOUBLE_EQ(CaptureRequest::delayFrom(text), expected) << text.value_or("(unset)");
    // The result is dereferenced unchecked, so the arguments must contain a path.
    EXPECT_DOUBLE_EQ(CaptureRequest::from({"x", "--capture", "p"}, Opt("nan"))->delaySeconds, 8);
}

}  // namespace
