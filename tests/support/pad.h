// A game controller made with SDL's virtual joystick, for the tests that drive
// the installer without a mouse: plugged in and out at will, its buttons,
// hat and stick moved step by step.
#pragma once
#include <SDL.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>

namespace kestro::testing {

// A controller the installer has never seen, its buttons in an order of its
// own: the mapping says which is which.
struct virtualPad {
  int index = -1;
  SDL_Joystick* j = nullptr;
  void plug() {
    SDL_VirtualJoystickDesc d{};
    d.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    d.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
    d.naxes = 2;
    d.nbuttons = 8;
    d.nhats = 1;
    d.vendor_id = 0x1209;
    d.product_id = 0x4b30;
    d.name = "Kestro Test Pad";
    index = SDL_JoystickAttachVirtualEx(&d);
    ASSERT_GE(index, 0) << SDL_GetError();
    char guid[64];
    SDL_JoystickGetGUIDString(SDL_JoystickGetDeviceGUID(index), guid, sizeof guid);
    std::string mapping = std::string(guid) +
                          ",Kestro Test Pad,a:b3,b:b2,x:b1,y:b0,start:b7,back:b6,"
                          "dpup:h0.1,dpright:h0.2,dpdown:h0.4,dpleft:h0.8,leftx:a0,lefty:a1,";
    ASSERT_GE(SDL_GameControllerAddMapping(mapping.c_str()), 0) << SDL_GetError();
    j = SDL_JoystickOpen(index);
    ASSERT_NE(j, nullptr) << SDL_GetError();
  }
  void unplug() {
    SDL_JoystickClose(j);
    j = nullptr;
    SDL_JoystickDetachVirtual(index);
  }
  // A button held down for one step, let go in the next.
  std::function<bool()> press(int b) {
    return [this, b, down = false]() mutable {
      SDL_JoystickSetVirtualButton(j, b, down ? 0 : 1);
      return std::exchange(down, !down);
    };
  }
  std::function<bool()> hat(Uint8 v) {
    return [this, v, down = false]() mutable {
      SDL_JoystickSetVirtualHat(j, 0, down ? SDL_HAT_CENTERED : v);
      return std::exchange(down, !down);
    };
  }
  std::function<bool()> stick(Sint16 x) {
    return [this, x, n = 0]() mutable {
      SDL_JoystickSetVirtualAxis(j, 0, n == 0 ? x : 0);
      return ++n == 2;
    };
  }
};

} // namespace kestro::testing
