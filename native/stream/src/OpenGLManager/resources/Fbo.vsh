#version 120
// Draws the quad through the layer's matrix, passing the texture coordinate on.
attribute vec4 inPosition;
attribute vec2 inTexcoord;
uniform mat4 modelViewProjectionMatrix;
varying vec2 texcoord;
void main(void) {
  gl_Position = modelViewProjectionMatrix * inPosition;
  texcoord = inTexcoord;
}
