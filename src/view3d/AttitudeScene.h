#pragma once

// The four-rotor model drawn with OpenGL 1.1 and GLU in the current context.
// Display lists:
//   1 body: grey sphere; leaves the matrix turned into the model frame
//     (x away from the viewer, y to the viewer's left, z up);
//   2 arms: the side arm along y and the blue half arm from -1.5 to 0 on x;
//   4 the half arm from 0 to +1.5 on x, in the current colour (red);
//   5 the four motors with their see-through rotor discs.
// The light stays fixed to the viewer; the camera is 5.25 units away and
// sees from 3 to 7 units with a 45 degree vertical field.
namespace attitude_scene {

constexpr double kFieldOfView = 45.0;
constexpr double kNear = 3.0;
constexpr double kFar = 7.0;
constexpr double kDistance = 3.0 + 4.5 * 0.5;

// Depth, smoothing, blending, light 0, colour material and the projection.
void InitialState(int width, int height);
void BuildLists();
// Viewport and projection for a new client size; a height of 0 keeps the
// projection as it was.
void Resize(int width, int height);
// One picture: yaw a about the vertical screen axis, roll c about the line
// of sight, pitch b about the horizontal screen axis, all in degrees.
void Draw(float a, float b, float c);

} // namespace attitude_scene
