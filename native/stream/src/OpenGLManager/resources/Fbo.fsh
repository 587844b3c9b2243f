#version 120
// The frame buffer's picture at the interpolated coordinate.
uniform sampler2D texture;
varying vec2 texcoord;
void main(void) {
  gl_FragColor = texture2D(texture, texcoord);
}
