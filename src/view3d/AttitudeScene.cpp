/*
 * Draws the four-rotor model by replaying display lists. InitialState() and BuildLists() have to
 * run in the current context before Draw() can show the model. The lists depend on their order:
 * list 1 leaves the matrix turned for those after it, and the current colour also carries over
 * from one to the next.
 */
#include "view3d/AttitudeScene.h"

#include <GL/gl.h>
#include <GL/glu.h>

namespace attitude_scene {

namespace {

// Callers must rule out a height of 0, which the aspect ratio divides by. The model-view matrix is
// selected again at the end, so later transforms do not land in the projection.
void projection(int width, int height)
{
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  gluPerspective(kFieldOfView, double(width) / double(height), kNear, kFar);
  glMatrixMode(GL_MODELVIEW);
}

GLUquadric* quadric()
{
  GLUquadric* q = gluNewQuadric();
  gluQuadricDrawStyle(q, GLU_FILL);
  gluQuadricNormals(q, GLU_SMOOTH);
  return q;
}

// Needed beside glColor because the colour material set up in InitialState() follows the ambient
// and diffuse parts only.
void specular(float v)
{
  const GLfloat s[] = {v, v, v, 1.0f};
  glMaterialfv(GL_FRONT, GL_SPECULAR, s);
}

// Each translation adds to the last, stacking the parts along z: the cap starts at 0.25, the shaft
// runs from 0.28 to 0.33, and the disc sits at 0.305, halfway up the shaft.
void motor(GLUquadric* q, float x, float y)
{
  glPushMatrix();
  glTranslatef(x, y, 0);
  specular(0.8f);
  glColor3f(0.1f, 0.4f, 0.0f);
  gluCylinder(q, 0.02, 0.1, 0.1, 25, 1);
  glTranslatef(0, 0, 0.1f);
  gluCylinder(q, 0.1, 0.1, 0.15, 25, 1);
  glTranslatef(0, 0, 0.15f);
  gluCylinder(q, 0.1, 0.0, 0.04, 25, 1); // the cap
  glTranslatef(0, 0, 0.03f);
  gluCylinder(q, 0.03, 0.03, 0.05, 25, 1); // the shaft
  glTranslatef(0, 0, 0.025f);
  glEnable(GL_BLEND);
  glRotatef(90, 0, 0, 1);
  glColor4f(0.3f, 0.3f, 0.3f, 0.3f);
  gluDisk(q, 0.0, 0.8, 30, 3); // the see-through rotor disc
  glPopMatrix();
}

} // namespace

void InitialState(int width, int height)
{
  glClearDepth(1.0);
  glEnable(GL_DEPTH_TEST);
  glDepthFunc(GL_LEQUAL);
  glEnable(GL_POINT_SMOOTH);
  glEnable(GL_LINE_SMOOTH);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);

  // Given while the model-view matrix is the identity: the light is fixed
  // to the viewer, not to the model.
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  const GLfloat ambient[] = {0.5f, 0.5f, 0.5f, 1.0f};
  const GLfloat diffuse[] = {0.8f, 0.8f, 0.8f, 1.0f};
  const GLfloat spec[] = {1.9f, 1.9f, 1.9f, 1.0f};
  const GLfloat position[] = {-1.5f, 1.0f, -4.0f, 1.0f};
  glLightfv(GL_LIGHT0, GL_AMBIENT, ambient);
  glLightfv(GL_LIGHT0, GL_DIFFUSE, diffuse);
  glLightfv(GL_LIGHT0, GL_SPECULAR, spec);
  glLightfv(GL_LIGHT0, GL_POSITION, position);
  glEnable(GL_LIGHTING);
  glEnable(GL_LIGHT0);

  glColorMaterial(GL_FRONT, GL_AMBIENT_AND_DIFFUSE);
  glEnable(GL_COLOR_MATERIAL);

  if (height > 0)
    projection(width, height);
}

void BuildLists()
{
  GLUquadric* q = quadric();

  glNewList(1, GL_COMPILE);
  specular(0.5f);
  glMaterialf(GL_FRONT, GL_SHININESS, 96.0f);
  gluSphere(q, 0.3, 32, 32);
  // Left turned on purpose: what follows in the frame is drawn in the model
  // frame.
  glRotatef(90, 1, 0, 0);
  glRotatef(90, 0, 0, 1);
  glRotatef(180, 0, 1, 0);
  glEndList();

  glNewList(2, GL_COMPILE);
  glPushMatrix();
  glRotatef(90, 1, 0, 0);
  glTranslatef(0, 0, -1.5f);
  // gluCylinder() leaves its ends open, so discs close the arm.
  gluDisk(q, 0.0, 0.08, 30, 3);
  gluCylinder(q, 0.08, 0.08, 3.0, 25, 1); // the side arm, +1.5 to -1.5 on y
  glPushMatrix();
  glTranslatef(0, 0, 3.0f);
  gluDisk(q, 0.0, 0.08, 30, 3);
  glPopMatrix();
  glRotatef(90, 0, 1, 0);
  glColor3f(0.1f, 0.1f, 0.6f);
  // After the turn, z runs along the model's x and x along its y. The first -1.5 brings the origin
  // back from y = 1.5 to the middle, the last one moves it out to x = -1.5.
  glTranslatef(-1.5f, 0, -1.5f);
  gluDisk(q, 0.0, 0.08, 30, 3);
  gluCylinder(q, 0.08, 0.08, 1.5, 25, 1); // the blue half arm, -1.5 to 0 on x
  glPopMatrix();
  glEndList();

  glNewList(4, GL_COMPILE);
  glPushMatrix();
  glRotatef(90, 0, 1, 0);
  gluCylinder(q, 0.08, 0.08, 1.5, 25, 1); // 0 to +1.5 on x
  glTranslatef(0, 0, 1.5f);
  gluDisk(q, 0.0, 0.08, 30, 3);
  glPopMatrix();
  glEndList();

  glNewList(5, GL_COMPILE);
  motor(q, 1.4f, 0);
  motor(q, -1.4f, 0);
  motor(q, 0, 1.4f);
  motor(q, 0, -1.4f);
  glEndList();

  // The lists hold the compiled drawing commands and no longer need the quadric.
  gluDeleteQuadric(q);
}

void Resize(int width, int height)
{
  glViewport(0, 0, width, height);
  if (height > 0)
    projection(width, height);
}

void Draw(float a, float b, float c)
{
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  glTranslated(0, 0, -kDistance);
  // OpenGL applies the last rotation to the model first: b, then c, then a. Another order gives a
  // different attitude as soon as two angles are not zero.
  glRotatef(a, 0, 1, 0);
  glRotatef(c, 0, 0, 1);
  glRotatef(b, 1, 0, 0);
  glColor3f(0.3f, 0.3f, 0.3f);
  glCallList(1);
  glCallList(2);
  glColor3f(0.9f, 0.0f, 0.0f);
  glCallList(4);
  // Drawn last so the see-through discs blend over the body and arms already in the picture.
  glCallList(5);
}

} // namespace attitude_scene
