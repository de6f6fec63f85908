-- SPDX-License-Identifier: MIT
-- A script for OBS Studio's scripts tool, for the application test: once
-- the scene collection has loaded, it opens the properties dialog of the
-- current transition, as the Scene Transitions dock's menu does.
obs = obslua

function open_properties()
  obs.timer_remove(open_properties)
  local transition = obs.obs_frontend_get_current_transition()
  if transition ~= nil then
    obs.obs_frontend_open_source_properties(transition)
    obs.obs_source_release(transition)
  end
end

function script_load(settings)
  -- After the collection's transitions are made and the window is shown.
  obs.timer_add(open_properties, 1500)
end
