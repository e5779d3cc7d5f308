// The timecode a timeline is counted in, for show and the picture: the rate
// its file gives (in the fields blocks: the timeline's global start time, else
// the first source range of an item, in pre-order), else 30 frames a second;
// drop-frame timecode only where the file says so (an EDL's FCM line, kept in
// the timeline's "cmx_3600" metadata) and the rate has it (29.97, 59.94).
#pragma once

#include <cstdint>
#include <string>

#include "edl_form.h"
#include "model.h"

namespace cuemarktool {

struct Clock {
    EdlRate rate;        // 30 frames a second, non-drop
    bool given = false;  // the rate is the file's

    // The frame a time falls in: frame k starts at its nearest tick, and a
    // count up to one tick before that, as a saved file may give it back,
    // belongs to it too (as FormatTimecode counts at 30).
    int64_t FrameOf(int64_t ticks) const;
    // The first tick of a frame.
    int64_t TicksOf(int64_t frame) const;
    // The frame that timecode counting `nominal` frames names ("00:01:00;02"
    // for 1800 in drop frame, where ;00 and ;01 are left out).
    int64_t FrameOfNominal(int64_t nominal) const;
    // The count of frames that timecode names a frame by: the frame itself,
    // and in drop frame the frame with the numbers left out added back.
    int64_t NominalOf(int64_t frame) const;
    double FramesPerSecond() const { return rate.Value(); }
    std::string Timecode(int64_t ticks) const;
    // "hh:mm:ss:ff at 24 fps", "hh:mm:ss;ff at 29.97 fps, drop frame".
    std::string Describe() const;
};

Clock ClockOf(const Event& root);

}  // namespace cuemarktool
