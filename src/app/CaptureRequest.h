#pragma once

#include <optional>
#include <string>
#include <vector>

// The screenshot mode of the command line: "--capture PATH" writes the main window as a PNG after a
// delay and quits.
struct CaptureRequest {
    std::string path;
    double delaySeconds = 8;

    static constexpr double defaultDelay = 8;

    // The path after the first "--capture" (nothing when there is none or nothing follows it) and the
    // delay read from TIDELARK_CAPTURE_DELAY's value.
    static std::optional<CaptureRequest> from(const std::vector<std::string>& arguments,
                                              const std::optional<std::string>& delayText);

    // The whole text as a finite decimal number; 8 when absent, not a number, infinite or NaN.
    // A negative delay captures at once.
    static double delayFrom(const std::optional<std::string>& delayText);
    // The delay a text gives, or none when the text is no usable number (the default is used then).
    static std::optional<double> parseDelay(const std::string& delayText);
};
