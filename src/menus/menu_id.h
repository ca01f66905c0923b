// SPDX-License-Identifier: MIT
#pragma once
// The menus a menu can hand over to.

namespace rm {

enum class MenuId { Main, Single, Batch, Recovery };

}  // namespace rm
