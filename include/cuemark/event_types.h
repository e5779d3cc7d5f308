// Type GUIDs for cuemarks that stand for the objects of an editorial timeline.
// The cuemark tool gives them to what it imports from OpenTimelineIO and CMX
// 3600 EDLs and exports cuemarks of these types as those objects again; a host
// that makes such cuemarks itself gets the same objects. Any other type GUID
// is the host's own.
//
//   type                 GUID                                      stands for
//   TYPEID_Timeline      {6B1D0C01-3E8A-4F27-9D45-0A7C2E81B3F6}    a timeline: its tracks are its sub-events
//   TYPEID_Stack         {6B1D0C02-3E8A-4F27-9D45-0A7C2E81B3F6}    a stack: its items all start at its start
//   TYPEID_VideoTrack    {6B1D0C03-3E8A-4F27-9D45-0A7C2E81B3F6}    a track of kind "Video": items one after another
//   TYPEID_AudioTrack    {6B1D0C04-3E8A-4F27-9D45-0A7C2E81B3F6}    a track of kind "Audio"
//   TYPEID_Track         {6B1D0C05-3E8A-4F27-9D45-0A7C2E81B3F6}    a track of another kind
//   TYPEID_Clip          {6B1D0C06-3E8A-4F27-9D45-0A7C2E81B3F6}    a clip: a range of media
//   TYPEID_Gap           {6B1D0C07-3E8A-4F27-9D45-0A7C2E81B3F6}    a gap: empty time in a track
//   TYPEID_Transition    {6B1D0C08-3E8A-4F27-9D45-0A7C2E81B3F6}    a transition across a cut
//   TYPEID_Marker        {6B1D0C09-3E8A-4F27-9D45-0A7C2E81B3F6}    a marker on the item that holds it
//   TYPEID_OtherObject   {6B1D0C0A-3E8A-4F27-9D45-0A7C2E81B3F6}    an object of a schema the tool does not know, kept whole
#pragma once

#include <windows.h>

#define CUEMARK_EVENT_TYPE(n) {0x6B1D0C00 + (n), 0x3E8A, 0x4F27, {0x9D, 0x45, 0x0A, 0x7C, 0x2E, 0x81, 0xB3, 0xF6}}

inline constexpr GUID TYPEID_Timeline = CUEMARK_EVENT_TYPE(1);
inline constexpr GUID TYPEID_Stack = CUEMARK_EVENT_TYPE(2);
inline constexpr GUID TYPEID_VideoTrack = CUEMARK_EVENT_TYPE(3);
inline constexpr GUID TYPEID_AudioTrack = CUEMARK_EVENT_TYPE(4);
inline constexpr GUID TYPEID_Track = CUEMARK_EVENT_TYPE(5);
inline constexpr GUID TYPEID_Clip = CUEMARK_EVENT_TYPE(6);
inline constexpr GUID TYPEID_Gap = CUEMARK_EVENT_TYPE(7);
inline constexpr GUID TYPEID_Transition = CUEMARK_EVENT_TYPE(8);
inline constexpr GUID TYPEID_Marker = CUEMARK_EVENT_TYPE(9);
inline constexpr GUID TYPEID_OtherObject = CUEMARK_EVENT_TYPE(10);

#undef CUEMARK_EVENT_TYPE
