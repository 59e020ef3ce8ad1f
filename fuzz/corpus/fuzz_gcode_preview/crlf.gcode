; BrindlexSlicer
; thumbnail begin 2x2 8
; TWFuTWE=
; thumbnail end
M104 S1
; size_x = 3
