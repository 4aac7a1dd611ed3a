/*
 * ws_sites.S - the three guest instructions a widescreen game.toml would
 * name as sites, each alone in a function so that its address is known:
 * a screen-edge compare of a projected x, a field-of-view half-angle and a
 * player x bound.
 */
    .text
    .set noreorder

/* v0 = (a0 < 320) */
    .globl ws_screen_cull
    .type ws_screen_cull, @function
ws_screen_cull:
    slti  $v0, $a0, 320
    jr    $ra
    nop
    .size ws_screen_cull, . - ws_screen_cull

/* v0 = 512, 45 degrees in 4096ths of a turn */
    .globl ws_fov_angle
    .type ws_fov_angle, @function
ws_fov_angle:
    addiu $v0, $zero, 512
    jr    $ra
    nop
    .size ws_fov_angle, . - ws_fov_angle

/* v0 = 0x00A00000 */
    .globl ws_x_bound
    .type ws_x_bound, @function
ws_x_bound:
    lui   $v0, 0x00A0
    jr    $ra
    nop
    .size ws_x_bound, . - ws_x_bound
