// CMX 3600 edit decision lists, both ways, by way of the OpenTimelineIO form:
// an EDL is read into a timeline of that form (one track per channel: V, A1,
// A2, ...) and then into cuemarks as otio_form.h reads it, and a timeline is
// written out as OTIO first and each of its tracks then as an EDL.
//
// Read: TITLE, FCM (drop or non-drop frame, also between events), event lines
// (reel, channels V, A, A2..., AA, B, AA/V, edit C, D or Wnnn with its length,
// source and record timecodes), M2 speed changes, "* FROM CLIP NAME",
// "* TO CLIP NAME", "* SOURCE FILE" and "* LOC" (a marker at a record
// timecode with a colour and text), and any other comment. Gaps between
// events become Gaps. A clip keeps its reel and other comments in its
// metadata under "cmx_3600", a source file as an ExternalReference, a speed
// change as a LinearTimeWarp (a FreezeFrame for speed 0). A dissolve or wipe
// becomes a Transition that starts at the record in of its incoming event.
// A line that is not one of these gives a warning with its number and is
// left out; the rest is kept.
#pragma once

#include <string>
#include <vector>

#include "json_form.h"

namespace cuemarktool {

// A frame rate of timecode: 23.976, 24, 25, 29.97, 30, 48, 50, 59.94 or 60
// (23.98 also names 23.976). Drop-frame timecode exists at 29.97 and 59.94.
struct EdlRate {
    int base = 30;          // frames counted in each second of timecode
    long double num = 30;   // frames per second as num / den
    long double den = 1;
    bool drop = false;      // drop-frame timecode
    double Value() const { return (double)(num / den); }
};
// Throws FormError for a rate that is none of these.
EdlRate ParseEdlRate(const std::string& text, bool drop);

// Frames from the start of timecode 00:00:00:00 and back, dropping frame
// numbers 00 and 01 (00 to 03 at 59.94) of every minute but each tenth in
// drop-frame timecode. "01:00:00;00" at 29.97 drop frame is 107892.
int64_t TimecodeFrames(const std::string& text, const EdlRate& rate, bool* pGood);
std::string FrameTimecode(int64_t frames, const EdlRate& rate);

struct EdlReadOptions {
    std::string rate;  // empty: 29.97 when the list says drop frame, else 30
};

// The EDL as an OTIO timeline. Throws FormError for text that holds no event.
Json EdlToOtio(const std::string& text, const EdlReadOptions& options,
               std::vector<std::string>* pWarnings);
Document DocumentFromEdl(const std::string& text, const EdlReadOptions& options,
                         std::vector<std::string>* pWarnings);

struct EdlWriteOptions {
    std::string rate;  // empty: the rate of the track's first clip, else 30
    int track = 0;     // 1-based among the tracks, video first; 0: every track
};

struct EdlText {
    std::string track;  // "V1", "A2", ...
    std::string text;
};

// One EDL per track of the timeline (tracks are the timeline's, or the lanes
// of a host's cuemarks); appends a warning for what an EDL cannot hold.
// Throws FormError for a track number that is not there or a bad rate.
std::vector<EdlText> OtioToEdl(const Json& timeline, const EdlWriteOptions& options,
                               std::vector<std::string>* pWarnings);
std::vector<EdlText> DocumentToEdl(const Document& document, const EdlWriteOptions& options,
                                   std::vector<std::string>* pWarnings);

}  // namespace cuemarktool
