// The OpenGL entry points of the renderer. OpenGL 1.1 comes straight from the
// system library; every later function is looked up by name, once the
// context is current, into a pointer named after it with the prefix p_. All
// lookups go through one function, which a test can replace to play a driver
// that lacks some of them.
#pragma once

#include <GL/gl.h>
#include <GL/glext.h>

// The 42 functions the renderer cannot work without.
#define QV_GL_REQUIRED(X)                                                                                        \
    X(PFNGLCREATESHADERPROC, glCreateShader)                                                                     \
    X(PFNGLSHADERSOURCEPROC, glShaderSource)                                                                     \
    X(PFNGLCOMPILESHADERPROC, glCompileShader)                                                                   \
    X(PFNGLGETSHADERIVPROC, glGetShaderiv)                                                                       \
    X(PFNGLGETSHADERINFOLOGPROC, glGetShaderInfoLog)                                                             \
    X(PFNGLDELETESHADERPROC, glDeleteShader)                                                                     \
    X(PFNGLCREATEPROGRAMPROC, glCreateProgram)                                                                   \
    X(PFNGLATTACHSHADERPROC, glAttachShader)                                                                     \
    X(PFNGLLINKPROGRAMPROC, glLinkProgram)                                                                       \
    X(PFNGLGETPROGRAMIVPROC, glGetProgramiv)                                                                     \
    X(PFNGLGETPROGRAMINFOLOGPROC, glGetProgramInfoLog)                                                           \
    X(PFNGLUSEPROGRAMPROC, glUseProgram)                                                                         \
    X(PFNGLGETUNIFORMLOCATIONPROC, glGetUniformLocation)                                                         \
    X(PFNGLUNIFORM1IPROC, glUniform1i)                                                                           \
    X(PFNGLUNIFORM1FPROC, glUniform1f)                                                                           \
    X(PFNGLUNIFORM2IPROC, glUniform2i)                                                                           \
    X(PFNGLUNIFORM4IPROC, glUniform4i)                                                                           \
    X(PFNGLUNIFORM2FPROC, glUniform2f)                                                                           \
    X(PFNGLUNIFORM4FPROC, glUniform4f)                                                                           \
    X(PFNGLBLENDCOLORPROC, glBlendColor)                                                                         \
    X(PFNGLBLENDFUNCSEPARATEPROC, glBlendFuncSeparate)                                                           \
    X(PFNGLBLENDEQUATIONSEPARATEPROC, glBlendEquationSeparate)                                                   \
    X(PFNGLGENVERTEXARRAYSPROC, glGenVertexArrays)                                                               \
    X(PFNGLBINDVERTEXARRAYPROC, glBindVertexArray)                                                               \
    X(PFNGLACTIVETEXTUREPROC, glActiveTexture)                                                                   \
    X(PFNGLGENBUFFERSPROC, glGenBuffers)                                                                         \
    X(PFNGLBINDBUFFERPROC, glBindBuffer)                                                                         \
    X(PFNGLBUFFERDATAPROC, glBufferData)                                                                         \
    X(PFNGLVERTEXATTRIBPOINTERPROC, glVertexAttribPointer)                                                       \
    X(PFNGLENABLEVERTEXATTRIBARRAYPROC, glEnableVertexAttribArray)                                               \
    X(PFNGLBINDFRAGDATALOCATIONINDEXEDPROC, glBindFragDataLocationIndexed)                                       \
    X(PFNGLGENFRAMEBUFFERSPROC, glGenFramebuffers)                                                               \
    X(PFNGLBINDFRAMEBUFFERPROC, glBindFramebuffer)                                                               \
    X(PFNGLDELETEFRAMEBUFFERSPROC, glDeleteFramebuffers)                                                         \
    X(PFNGLFRAMEBUFFERTEXTURE2DPROC, glFramebufferTexture2D)                                                     \
    X(PFNGLCHECKFRAMEBUFFERSTATUSPROC, glCheckFramebufferStatus)                                                 \
    X(PFNGLBLITFRAMEBUFFERPROC, glBlitFramebuffer)                                                               \
    X(PFNGLGENRENDERBUFFERSPROC, glGenRenderbuffers)                                                             \
    X(PFNGLDELETERENDERBUFFERSPROC, glDeleteRenderbuffers)                                                       \
    X(PFNGLBINDRENDERBUFFERPROC, glBindRenderbuffer)                                                             \
    X(PFNGLRENDERBUFFERSTORAGEPROC, glRenderbufferStorage)                                                       \
    X(PFNGLFRAMEBUFFERRENDERBUFFERPROC, glFramebufferRenderbuffer)

// The 7 timer-query functions: without them only the frame timers stay off
// (without glQueryCounter alone, only their timestamp pairs).
#define QV_GL_OPTIONAL(X)                                                                                        \
    X(PFNGLGENQUERIESPROC, glGenQueries)                                                                         \
    X(PFNGLDELETEQUERIESPROC, glDeleteQueries)                                                                   \
    X(PFNGLBEGINQUERYPROC, glBeginQuery)                                                                         \
    X(PFNGLENDQUERYPROC, glEndQuery)                                                                             \
    X(PFNGLGETQUERYOBJECTUI64VPROC, glGetQueryObjectui64v)                                                       \
    X(PFNGLGETQUERYOBJECTIVPROC, glGetQueryObjectiv)                                                             \
    X(PFNGLQUERYCOUNTERPROC, glQueryCounter)

#define QV_GL_DECLARE(type, name) extern type p_##name;
QV_GL_REQUIRED(QV_GL_DECLARE)
QV_GL_OPTIONAL(QV_GL_DECLARE)
#undef QV_GL_DECLARE

// A function-name lookup; null for a function the driver does not have.
typedef void* (*GlProcLookup)(const char* name);

// Replaces the lookup (null restores SDL_GL_GetProcAddress).
void gl_set_proc_lookup(GlProcLookup lookup);
// Looks all 49 up with the current context; 1 when every required one was found.
int gl_load_entry_points(void);
// 1 when the last load found the timer-query functions the frame timers need
// (all but glQueryCounter).
int gl_timer_queries_found(void);
