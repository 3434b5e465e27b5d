#pragma once

#include "component.h"

// The event of a plain notification (OnClick, OnActivate); the argument is the sender.
using TNotifyEvent = TEvent<QObject *>;
