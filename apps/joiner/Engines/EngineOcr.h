// The text recognition of image pages, as a join request asks for it, for whichever engine makes the
// pages of its pictures.
#pragma once

#include "Libraries/PDF/Engine/Sandrel.h"
#include "apps/joiner/Engines/JoinEngine.h"

// The handler that recognises the text of the pictures the engine makes pages of, as the request asks
// (its language; a missing one is fetched only when the user says yes to events.OnRequest). Its status and
// errors go where the engine's go, and the engine's cancel stops the recognition.
TMergerImageOcrEvent ImageOcrHandler(TSandrel& engine, const TJoinRequest& request,
                                     const TWorkerEvents& events);
